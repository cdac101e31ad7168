# Warning and sanitizer flags, applied per target.

function(mj_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  if(MJ_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(MJ_SANITIZE)
  add_compile_options(-fsanitize=${MJ_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${MJ_SANITIZE})
endif()

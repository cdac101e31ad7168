#include <mouse_jiggler.h>
#include <stdio.h>

int main(void) {
    printf("libmouse_jiggler %s\n", mj_version());
    if (!mj_start("{\"dry_run\":true,\"interval_s\":30}")) {
        fprintf(stderr, "%s\n", mj_last_error());
        return 1;
    }
    puts(mj_status());
    mj_stop();
    return 0;
}

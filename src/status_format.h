// The status document's format: one line of JSON, nineteen members. Shared
// with the benchmark whose floor formats the same document.
#ifndef MJ_STATUS_FORMAT_H
#define MJ_STATUS_FORMAT_H

#define MJ_STATUS_FORMAT                                                     \
    "{\"active\":%d,\"mode\":\"%s\",\"interval_s\":%d,\"dx\":%d,\"dy\":%d,"  \
    "\"only_when_idle\":%d,\"dry_run\":%d,\"nudges\":%lld,\"skipped\":%lld," \
    "\"failed\":%lld,\"idle_s\":%lld,\"since_last_nudge_s\":%lld,"           \
    "\"next_nudge_in_s\":%lld,\"running_s\":%lld,\"last_reset_idle\":%d,"    \
    "\"last_method\":\"%s\",\"platform\":\"%s\",\"mechanism\":\"%s\",\"version\":\"%s\"}"

#endif

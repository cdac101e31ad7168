// The schedule and the cost of waiting, measured on the library's own state.
// This program compiles the library's source into itself to read the exact
// nudge times and the worker's thread handle.
//
//   lateness: over a run at interval_s 1, how long after its due time each
//             nudge came (due: one interval after the previous anchor);
//   idle:     over a run at a long interval, the worker's CPU time and
//             voluntary wake-ups, against a bare thread that waits 250 ms at a
//             time on a condition variable, measured the same way over the
//             same seconds.
//
// Prints one JSON object per figure, for bench/run.
#include "../src/mouse_jiggler.cpp"

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

void sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// floor < 0: the figure has no floor to compare with. ratio < 0: the ratio
// is value / floor.
void print_figure(const char *name, double value, double floor, const char *unit, const char *goal,
                  bool met, double ratio = -1) {
    std::printf(
        "{\"name\":\"%s\",\"value\":%.6g,\"floor\":%.6g,\"ratio\":%.6g,\"unit\":\"%s\","
        "\"goal\":\"%s\",\"met\":%s}\n",
        name, value, floor, ratio >= 0 || floor <= 0 ? ratio : value / floor, unit, goal,
        met ? "true" : "false");
    std::fflush(stdout);
}

void measure_lateness(int nudges) {
    mj_start("{\"dry_run\":true,\"interval_s\":1}");
    int64_t due;
    {
        mutex_lock lock(&g_mu);
        due = g_started_ms + 1000;
    }
    std::vector<int64_t> late_ms;
    int64_t seen = 0;
    while (static_cast<int>(late_ms.size()) < nudges) {
        sleep_ms(1);
        mutex_lock lock(&g_mu);
        if (g_nudges == seen) continue;
        seen = g_nudges;
        late_ms.push_back(g_last_nudge_ms - due);
        due = g_last_nudge_ms + 1000;
    }
    mj_stop();
    double sum = 0;
    for (int64_t l : late_ms) sum += static_cast<double>(l);
    const int64_t worst = *std::max_element(late_ms.begin(), late_ms.end());
    const int64_t earliest = *std::min_element(late_ms.begin(), late_ms.end());
    const double mean = sum / static_cast<double>(late_ms.size());
    print_figure("nudge lateness, worst", static_cast<double>(worst), -1, "ms",
                 "<= 255 ms (one tick + 5 ms)", worst <= 255);
    print_figure("nudge lateness, mean", mean, -1, "ms", "<= 125 ms (half a tick)", mean <= 125);
    print_figure("nudge lateness, earliest", static_cast<double>(earliest), -1, "ms",
                 ">= 0 ms (never early)", earliest >= 0);
}

std::set<std::string> task_ids() {
    std::set<std::string> ids;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(dir)) {
            if (e->d_name[0] != '.') ids.insert(e->d_name);
        }
        closedir(dir);
    }
    return ids;
}

// The one thread that exists now and did not in `before`.
std::string new_task(const std::set<std::string> &before) {
    for (const std::string &id : task_ids()) {
        if (before.count(id) == 0) return id;
    }
    return "";
}

long voluntary_switches(const std::string &tid) {
    const std::string path = "/proc/self/task/" + tid + "/status";
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long n = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) break;
    }
    std::fclose(f);
    return n;
}

double thread_cpu_s(pthread_t t) {
    clockid_t cid;
    if (pthread_getcpuclockid(t, &cid) != 0) return -1;
    timespec ts{};
    clock_gettime(cid, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The bare floor: a thread that only waits 250 ms at a time until stopped.
pthread_mutex_t f_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t f_cv;
bool f_stop = false;

void *floor_body(void *) {
    pthread_mutex_lock(&f_mu);
    while (!f_stop) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_nsec += 250000000;
        if (deadline.tv_nsec > 999999999) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000;
        }
        pthread_cond_timedwait(&f_cv, &f_mu, &deadline);
    }
    pthread_mutex_unlock(&f_mu);
    return nullptr;
}

void stop_floor(pthread_t t) {
    pthread_mutex_lock(&f_mu);
    f_stop = true;
    pthread_cond_broadcast(&f_cv);
    pthread_mutex_unlock(&f_mu);
    pthread_join(t, nullptr);
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The worker and the bare thread wait side by side, so both see the same
// load; the CPU figure's ratio is the median of one-second rounds' ratios.
void measure_idle(long seconds) {
    std::set<std::string> before = task_ids();
    mj_start("{\"dry_run\":true,\"interval_s\":3600}");
    const std::string lib_tid = new_task(before);

    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&f_cv, &attr);
    before = task_ids();
    pthread_t t;
    pthread_create(&t, nullptr, floor_body, nullptr);
    const std::string bare_tid = new_task(before);

    sleep_ms(300);  // past both threads' start-up
    const long lib_sw0 = voluntary_switches(lib_tid);
    const long bare_sw0 = voluntary_switches(bare_tid);
    double lib_cpu = 0;
    double bare_cpu = 0;
    std::vector<double> ratios;
    for (long round = 0; round < seconds; ++round) {
        const double lib0 = thread_cpu_s(g_thread);
        const double bare0 = thread_cpu_s(t);
        sleep_ms(1000);
        const double lib = thread_cpu_s(g_thread) - lib0;
        const double bare = thread_cpu_s(t) - bare0;
        lib_cpu += lib;
        bare_cpu += bare;
        if (bare > 0) ratios.push_back(lib / bare);
    }
    const double secs = static_cast<double>(seconds);
    const double lib_wakeups = static_cast<double>(voluntary_switches(lib_tid) - lib_sw0) / secs;
    const double bare_wakeups = static_cast<double>(voluntary_switches(bare_tid) - bare_sw0) / secs;
    mj_stop();
    stop_floor(t);

    print_figure("idle wake-ups per second", lib_wakeups, bare_wakeups, "1/s", "about 4",
                 lib_wakeups >= 3.5 && lib_wakeups <= 4.5);
    const double ratio = median(ratios);
    print_figure("idle CPU, share of one core", 100.0 * lib_cpu / secs, 100.0 * bare_cpu / secs,
                 "%", "<= 1.2 x floor", ratio >= 0 && ratio <= 1.2, ratio);
}

}  // namespace

int main(int argc, char **argv) {
    const int nudges = argc > 1 ? std::atoi(argv[1]) : 15;
    const long idle_seconds = argc > 2 ? std::atol(argv[2]) : 15;
    measure_lateness(nudges);
    measure_idle(idle_seconds);
    return 0;
}

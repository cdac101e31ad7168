// Each library figure beside its floor: the least work that the call must
// do, measured in the same binary and run. bench/run turns the pairs into
// ratios; absolute times vary from machine to machine, ratios much less.
#include "mj_version.h"
#include "mouse_jiggler.h"
#include "status_format.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr const char kSixKeys[] =
    "{\"mode\":\"move\",\"interval_s\":30,\"dx\":2,\"dy\":-2,\"only_when_idle\":false,"
    "\"dry_run\":true}";

void start_quiet_run() {
    if (mj_start("{\"dry_run\":true,\"interval_s\":3600}") != 1) std::abort();
}

// --- mj_status during a run, against one snprintf of the same document ---

void BM_status(benchmark::State &state) {
    if (state.thread_index() == 0) start_quiet_run();
    for (auto _ : state) benchmark::DoNotOptimize(mj_status());
    if (state.thread_index() == 0) mj_stop();
}
BENCHMARK(BM_status)->Threads(1)->Threads(8)->UseRealTime();

void BM_floor_status_snprintf(benchmark::State &state) {
    static char buf[1024];
    const char *mode = "zen";
    const char *method = "dry-run";
    int a = 1, iv = 3600, dx = 1, dy = 1, idle = 1, dry = 1, reset = -1;
    long long n = 0, sk = 0, f = 0, idle_s = -1, since = -1, next = 3600, run = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        std::snprintf(buf, sizeof buf, MJ_STATUS_FORMAT, a, mode, iv, dx, dy, idle, dry, n, sk, f,
                      idle_s, since, next, run, reset, method, "linux", "none", MJ_VERSION_TEXT);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_floor_status_snprintf);

// --- mj_nudge_now with six keys, against six strstr searches and strtods ---

void BM_nudge_now(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(mj_nudge_now(kSixKeys));
}
BENCHMARK(BM_nudge_now);

void BM_floor_six_searches(benchmark::State &state) {
    static const char *const patterns[] = {"\"mode\"", "\"interval_s\"",     "\"dx\"",
                                           "\"dy\"",   "\"only_when_idle\"", "\"dry_run\""};
    const char *text = kSixKeys;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        double sum = 0;
        for (const char *p : patterns) {
            const char *hit = std::strstr(text, p);
            if (hit != nullptr) sum += std::strtod(hit + std::strlen(p) + 1, nullptr);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_floor_six_searches);

// --- a start and stop cycle, against a bare thread that waits and is joined ---

void BM_start_stop(benchmark::State &state) {
    for (auto _ : state) {
        start_quiet_run();
        mj_stop();
    }
}
BENCHMARK(BM_start_stop)->UseRealTime();

// A thread that waits on a condition variable until told to stop: the bare
// shape of the library's worker.
struct BareWorker {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
    bool stop = false;
    pthread_t thread{};

    static void *body(void *p) {
        auto *w = static_cast<BareWorker *>(p);
        pthread_mutex_lock(&w->mu);
        while (!w->stop) pthread_cond_wait(&w->cv, &w->mu);
        pthread_mutex_unlock(&w->mu);
        return nullptr;
    }
    void start() {
        stop = false;
        pthread_create(&thread, nullptr, body, this);
    }
    void end() {
        pthread_mutex_lock(&mu);
        stop = true;
        pthread_cond_broadcast(&cv);
        pthread_mutex_unlock(&mu);
        pthread_join(thread, nullptr);
    }
};

void BM_floor_thread_cycle(benchmark::State &state) {
    BareWorker w;
    for (auto _ : state) {
        w.start();
        w.end();
    }
}
BENCHMARK(BM_floor_thread_cycle)->UseRealTime();

// --- the latency of a stop while the worker waits ---

double seconds_of(void (*fn)(void *), void *arg) {
    const auto t0 = std::chrono::steady_clock::now();
    fn(arg);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

void BM_stop_latency(benchmark::State &state) {
    for (auto _ : state) {
        start_quiet_run();
        settle();  // the worker has made its first check and waits
        state.SetIterationTime(seconds_of([](void *) { mj_stop(); }, nullptr));
    }
}
BENCHMARK(BM_stop_latency)->UseManualTime()->Iterations(300);

void BM_floor_stop_latency(benchmark::State &state) {
    BareWorker w;
    for (auto _ : state) {
        w.start();
        settle();
        state.SetIterationTime(
            seconds_of([](void *p) { static_cast<BareWorker *>(p)->end(); }, &w));
    }
}
BENCHMARK(BM_floor_stop_latency)->UseManualTime()->Iterations(300);

// --- reading a big options text, against one strstr pass over it; at 1 and
// 4 MiB, so that the cost per byte shows it stays linear ---

std::string big_text(int64_t pad) {
    return "{\"pad\":\"" + std::string(static_cast<size_t>(pad), 'x') +
           "\",\"dry_run\":true,\"dx\":3}";
}

void BM_nudge_now_big(benchmark::State &state) {
    const std::string text = big_text(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(mj_nudge_now(text.c_str()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_nudge_now_big)->Arg(1 << 20)->Arg(4 << 20);

void BM_floor_strstr_big(benchmark::State &state) {
    const std::string text = big_text(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(std::strstr(text.c_str(), "\"absent\""));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_floor_strstr_big)->Arg(1 << 20)->Arg(4 << 20);

}  // namespace

BENCHMARK_MAIN();

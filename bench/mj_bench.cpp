// Each library figure beside its floor: the least work that the call must
// do, measured in the same binary and run. The two are measured in rounds,
// one right after the other and in turns first, so that both see the same
// load; bench/run takes the median of the rounds' ratios. Absolute times
// vary from machine to machine and moment to moment, ratios much less.
//
// Prints one JSON line with the machine, then one per pair and round:
//   mj_bench [--rounds=N] [Google Benchmark flags]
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
#include <vector>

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
                      idle_s, since, next, run, reset, method, "linux", "none", MJ_VERSION_STRING);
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
BENCHMARK(BM_stop_latency)->UseManualTime()->Iterations(100);

void BM_floor_stop_latency(benchmark::State &state) {
    BareWorker w;
    for (auto _ : state) {
        w.start();
        settle();
        state.SetIterationTime(
            seconds_of([](void *p) { static_cast<BareWorker *>(p)->end(); }, &w));
    }
}
BENCHMARK(BM_floor_stop_latency)->UseManualTime()->Iterations(100);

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

// --- rounds of pairs ---

struct Pair {
    const char *figure;
    const char *floor;
};

// The 8-thread status run is paired with the 1-thread one: its "floor" is
// the throughput of a single poller.
constexpr Pair kPairs[] = {
    {"BM_status/real_time/threads:1", "BM_floor_status_snprintf"},
    {"BM_nudge_now", "BM_floor_six_searches"},
    {"BM_start_stop/real_time", "BM_floor_thread_cycle/real_time"},
    {"BM_stop_latency/iterations:100/manual_time",
     "BM_floor_stop_latency/iterations:100/manual_time"},
    {"BM_status/real_time/threads:8", "BM_status/real_time/threads:1"},
    {"BM_nudge_now_big/1048576", "BM_floor_strstr_big/1048576"},
    {"BM_nudge_now_big/4194304", "BM_floor_strstr_big/4194304"},
};

// Keeps the figure of the one benchmark just run: nanoseconds per call, or
// per byte for the benchmarks that count bytes.
class LastFigure : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.error_occurred) {
                std::fprintf(stderr, "%s: %s\n", r.benchmark_name().c_str(),
                             r.error_message.c_str());
                std::exit(1);
            }
            const auto bytes = r.counters.find("bytes_per_second");
            if (bytes != r.counters.end()) {
                value_ = 1e9 / bytes->second.value;
                unit_ = "ns/byte";
            } else {
                value_ =
                    r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
                unit_ = "ns";
            }
        }
    }
    double take(const char *name) {
        value_ = -1;
        if (benchmark::RunSpecifiedBenchmarks(this, std::string("^") + name + "$") != 1 ||
            value_ < 0) {
            std::fprintf(stderr, "no single benchmark named %s\n", name);
            std::exit(1);
        }
        return value_;
    }
    const char *unit() const { return unit_; }

private:
    double value_ = -1;
    const char *unit_ = "ns";
};

// Takes --rounds=N out of the arguments; the rest are Google Benchmark's.
int take_rounds(int *argc, char **argv) {
    int rounds = 9;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::atoi(argv[i] + 9);
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    return rounds > 0 ? rounds : 1;
}

void print_machine() {
    const benchmark::CPUInfo &cpu = benchmark::CPUInfo::Get();
    std::string load;
    for (double l : cpu.load_avg) load += (load.empty() ? "" : ",") + std::to_string(l);
    std::printf("{\"host\":\"%s\",\"cpus\":%d,\"mhz\":%.0f,\"load_avg\":[%s]}\n",
                benchmark::SystemInfo::Get().name.c_str(), cpu.num_cpus,
                cpu.cycles_per_second / 1e6, load.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = take_rounds(&argc, argv);
    bool list_only = false;
    for (int i = 1; i < argc; ++i) {
        list_only = list_only || std::strncmp(argv[i], "--benchmark_list_tests", 22) == 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (list_only) return benchmark::RunSpecifiedBenchmarks() > 0 ? 0 : 1;
    print_machine();
    LastFigure last;
    for (int round = 0; round < rounds; ++round) {
        for (const Pair &p : kPairs) {
            // Odd rounds measure the floor first, so that neither side
            // always runs just after the other.
            double figure = 0;
            double floor = 0;
            if (round % 2 == 0) {
                figure = last.take(p.figure);
                floor = last.take(p.floor);
            } else {
                floor = last.take(p.floor);
                figure = last.take(p.figure);
            }
            std::printf(
                "{\"round\":%d,\"figure\":\"%s\",\"floor\":\"%s\",\"figure_value\":%.6g,"
                "\"floor_value\":%.6g,\"unit\":\"%s\"}\n",
                round, p.figure, p.floor, figure, floor, last.unit());
            std::fflush(stdout);
        }
    }
    benchmark::Shutdown();
    return 0;
}

// The POSIX stand-in for the Windows kernel keeps Windows' semantics where the
// module relies on them: exclusive opens that never damage the other writer's
// file, 64-bit seeks through the high part, manual-reset events with time-outs,
// thread handles that signal when the routine returns.
// Native only: the stand-in exists only on Linux (Windows has the real kernel).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/kernel_clock.h"
#include "platform/kernel_faults.h"
#include "platform/win_kernel.h"
#include "support/fifo_watch.h"
#include "support/file_bytes.h"
#include "support/temp_path.h"
#include "support/wait_for_state.h"

namespace {

HANDLE create(const std::string& name) {
  return CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

bool write_all(HANDLE f, const char* text) {
  DWORD written = 0;
  return WriteFile(f, text, (DWORD)strlen(text), &written, nullptr) && written == strlen(text);
}

class Kernel : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_fault_reset();
    handles_ = kernel_live_handles();
  }
  void TearDown() override {
    kernel_fault_reset();
    EXPECT_EQ(kernel_live_handles(), handles_);
    EXPECT_EQ(kernel_live_threads(), 0);
  }
  int32_t handles_ = 0;
};

TEST_F(Kernel, AnUnsharedFileRefusesASecondOpenUnderAnySpelling) {
  std::string name = test_temp_path("shared");
  HANDLE first = create(name);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(write_all(first, "first writer's bytes"));
  std::string dir = name.substr(0, name.rfind('/') + 1);
  std::string spellings[] = {
      name, dir + "./" + name.substr(dir.size()),
      dir + "../" + dir.substr(dir.rfind('/', dir.size() - 2) + 1) + name.substr(dir.size())};
  for (const std::string& other : spellings) {
    SCOPED_TRACE(other);
    EXPECT_EQ(create(other), INVALID_HANDLE_VALUE);
  }
  // The refused opens truncated nothing.
  std::vector<uint8_t> bytes = read_file_bytes(name.c_str());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first writer's bytes");
  EXPECT_TRUE(CloseHandle(first));
  // Once closed, the name can be created again, which empties it.
  HANDLE again = create(name);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
  EXPECT_TRUE(read_file_bytes(name.c_str()).empty());
  EXPECT_TRUE(DeleteFileA(name.c_str()));
}

// Path of this test program, for running it again as another process.
std::string g_self;

TEST_F(Kernel, AnotherProcessCannotOpenAFileBeingWritten) {
  std::string name = test_temp_path("cross");
  HANDLE mine = create(name);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(write_all(mine, "kept"));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A new program image, with none of this process's handles: only the
    // advisory lock on the file can refuse it.
    execl(g_self.c_str(), g_self.c_str(), "--try-open", name.c_str(), (char*)nullptr);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "0: the other process got the file; 3: it did not start";
  std::vector<uint8_t> bytes = read_file_bytes(name.c_str());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "kept");
  CloseHandle(mine);
  unlink(name.c_str());
}

TEST_F(Kernel, OpensThatCannotWorkAreRefused) {
  EXPECT_EQ(create(test_temp_path("no_such_folder", "/x.wav")), INVALID_HANDLE_VALUE);
  EXPECT_EQ(create(""), INVALID_HANDLE_VALUE);
  EXPECT_EQ(create(::testing::TempDir()), INVALID_HANDLE_VALUE);  // a folder
  EXPECT_FALSE(DeleteFileA("/dev/null"));                         // devices are never removed
  EXPECT_FALSE(DeleteFileA(test_temp_path("never_made").c_str()));
}

// Only files and devices are opened. A FIFO with no reader fails at once
// (a blocking open would wait for one for ever); one with a reader is
// refused too, and gets nothing. Neither open removes or replaces the FIFO.
TEST_F(Kernel, AFifoIsRefusedAtOnceWithOrWithoutAReader) {
  std::string name = test_temp_path("fifo", "");
  ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
  {
    FifoWatch watch(name);
    EXPECT_EQ(create(name), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(watch.finish()) << "the open waited for a reader";
  }
  int reader = open(name.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(create(name), INVALID_HANDLE_VALUE);
  char byte;
  EXPECT_EQ(read(reader, &byte, 1), 0) << "the refused open wrote to the reader";
  close(reader);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(DeleteFileA(name.c_str())) << "only files are removed";
  unlink(name.c_str());
}

TEST_F(Kernel, SeeksTakeTheHighPartAndWorkPastTwoGibibytes) {
  std::string name = test_temp_path("big");
  HANDLE f = create(name);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // 3 GiB + 100 from the start, as low and high parts.
  LONG high = 0;
  uint64_t target = 3ull * 1024 * 1024 * 1024 + 100;
  high = (LONG)(target >> 32);
  DWORD low = SetFilePointer(f, (LONG)(uint32_t)target, &high, FILE_BEGIN);
  ASSERT_NE(low, INVALID_SET_FILE_POINTER);
  EXPECT_EQ(((uint64_t)(uint32_t)high << 32) | low, target);
  ASSERT_TRUE(write_all(f, "tail"));
  // From the end, the file's length comes back in two parts.
  high = 0;
  low = SetFilePointer(f, 0, &high, FILE_END);
  EXPECT_EQ(((uint64_t)(uint32_t)high << 32) | low, target + 4);
  // Without a high part the distance is a signed 32-bit value.
  EXPECT_EQ(SetFilePointer(f, 44, nullptr, FILE_BEGIN), 44u);
  EXPECT_EQ(SetFilePointer(f, -4, nullptr, FILE_CURRENT), 40u);
  EXPECT_EQ(SetFilePointer(f, -100, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ((uint64_t)st.st_size, target + 4);
  CloseHandle(f);
  unlink(name.c_str());
}

TEST_F(Kernel, WritesReportWhatLanded) {
  HANDLE full = CreateFileA("/dev/full", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(full, INVALID_HANDLE_VALUE);
  DWORD written = 99;
  EXPECT_FALSE(WriteFile(full, "abcd", 4, &written, nullptr));
  EXPECT_EQ(written, 0u);
  CloseHandle(full);
  EXPECT_FALSE(WriteFile(nullptr, "abcd", 4, &written, nullptr));
  EXPECT_EQ(written, 0u);
}

TEST_F(Kernel, EventsAreManualResetAndWaitsTimeOut) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(e, 20), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(e));
  // Manual reset: it stays set for every later wait.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  CloseHandle(e);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}

std::atomic<int> g_routine_state{0};

DWORD WINAPI wait_then_finish(LPVOID parameter) {
  HANDLE go = (HANDLE)parameter;
  g_routine_state.store(1);
  WaitForSingleObject(go, INFINITE);
  g_routine_state.store(2);
  return 0;
}

TEST_F(Kernel, AThreadHandleIsSignalledWhenItsRoutineReturns) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, wait_then_finish, go, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);  // still waiting for `go`
  EXPECT_EQ(kernel_live_threads(), 1);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(g_routine_state.load(), 2);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // and stays signalled
  EXPECT_EQ(kernel_live_threads(), 0);
  CloseHandle(t);
  CloseHandle(go);
}

std::vector<uint32_t> g_sleeps;

void record_sleep(void*, uint32_t milliseconds) { g_sleeps.push_back(milliseconds); }

// Sleep lasts at least the time asked; Sleep(0) only yields. The hook sees
// every call with its time, until it is removed.
TEST_F(Kernel, SleepLastsAtLeastTheTimeAsked) {
  g_sleeps.clear();
  kernel_set_sleep_hook(record_sleep, nullptr);
  auto start = std::chrono::steady_clock::now();
  Sleep(0);
  Sleep(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  kernel_set_sleep_hook(nullptr, nullptr);
  Sleep(0);
  EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{0, 30}));
}

// Polls the wait statistics of `object` until `done` holds them, or a bound
// far beyond any machine's scheduling passes.
bool waits_reach(HANDLE object, const std::function<bool(const KernelWaitStats&)>& done) {
  auto deadline = std::chrono::steady_clock::now() + wait_state::k_deadline;
  KernelWaitStats w{};
  while (kernel_wait_stats(object, &w) && !done(w)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done(w);
}

struct TimedWait {
  HANDLE event;
  DWORD milliseconds;
  std::atomic<DWORD> result{WAIT_FAILED};
};

DWORD WINAPI wait_on_event(LPVOID parameter) {
  TimedWait* w = (TimedWait*)parameter;
  w->result.store(WaitForSingleObject(w->event, w->milliseconds));
  return 0;
}

// A held finite wait outlasts its time and ends only by the event or by an
// expiry; an expiry asked for beforehand ends the next wait at once; every
// wait is counted by how it ended, on the object it waited on.
TEST_F(Kernel, HeldTimeoutsEndOnlyByTheEventOrAnExpiry) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  kernel_hold_timeouts(1);
  TimedWait w{e, 1};
  HANDLE t = CreateThread(nullptr, 0, wait_on_event, &w, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(waits_reach(e, [](const KernelWaitStats& s) { return s.waiting == 1; }));
  Sleep(20);  // twenty times its time: held, it is still waiting
  KernelWaitStats s{};
  ASSERT_TRUE(kernel_wait_stats(e, &s));
  EXPECT_EQ(s.waiting, 1u);
  EXPECT_EQ(s.timed_out, 0u);
  kernel_expire_wait(e);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(w.result.load(), WAIT_TIMEOUT);
  CloseHandle(t);

  kernel_expire_wait(e);  // before the wait: the next finite one takes it
  EXPECT_EQ(WaitForSingleObject(e, 60000), WAIT_TIMEOUT);
  kernel_expire_wait(e);  // a set event is not a time-out, and keeps the expiry
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(kernel_wait_stats(e, &s));
  EXPECT_EQ(s.waiting, 0u);
  EXPECT_EQ(s.timed_out, 2u);
  EXPECT_EQ(s.signalled, 2u);
  kernel_hold_timeouts(0);
  CloseHandle(e);

  KernelWaitStats none{};
  EXPECT_FALSE(kernel_wait_stats(nullptr, &none));
  EXPECT_FALSE(kernel_wait_stats(INVALID_HANDLE_VALUE, &none));
}

// The earliest deadline on the render clock once something waits on it, or 0
// when nothing comes to wait within a bound far beyond any scheduling delay.
uint64_t render_deadline() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint64_t at = 0;
  while (!kernel_render_clock_next(&at) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return at;
}

DWORD WINAPI sleep_for_parameter(LPVOID parameter) {
  Sleep((DWORD)(uintptr_t)parameter);
  return 0;
}

// On the render clock a finite wait ends when the clock is moved to its
// deadline, by its event at once, or when the clock stops; never by wall-clock
// time. Sleep follows it too, and waits go back to the wall clock after it.
TEST_F(Kernel, TheRenderClockEndsWaitsOnlyWhenMovedPastThem) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  kernel_render_clock_start();
  uint64_t at = 1;
  EXPECT_FALSE(kernel_render_clock_next(&at));
  EXPECT_EQ(at, 0u);

  // Moved short of the deadline, and given five times its time on the wall
  // clock, the wait goes on; moved to it, it times out.
  kernel_render_clock_advance(500);
  TimedWait w{e, 40};
  HANDLE t = CreateThread(nullptr, 0, wait_on_event, &w, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(render_deadline(), 40500u) << "the wait never came onto the render clock";
  kernel_render_clock_advance(40499);
  kernel_render_clock_advance(100);  // never back
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  KernelWaitStats s{};
  ASSERT_TRUE(kernel_wait_stats(e, &s));
  EXPECT_EQ(s.waiting, 1u);
  EXPECT_EQ(s.timed_out, 0u);
  kernel_render_clock_advance(40500);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(w.result.load(), WAIT_TIMEOUT);
  CloseHandle(t);

  // The event ends a wait at once, the clock standing.
  TimedWait signalled{e, 300};
  t = CreateThread(nullptr, 0, wait_on_event, &signalled, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(render_deadline(), 340500u);
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(signalled.result.load(), WAIT_OBJECT_0);
  CloseHandle(t);
  CloseHandle(e);
  e = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // the stand-in has no ResetEvent
  ASSERT_NE(e, nullptr);

  // Sleep waits on it as well.
  t = CreateThread(nullptr, 0, sleep_for_parameter, (LPVOID)(uintptr_t)1000, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(render_deadline(), 1040500u) << "Sleep never came onto the render clock";
  kernel_render_clock_advance(1040500);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  CloseHandle(t);

  // Stopping it ends what still waits; after it, waits keep wall-clock time.
  TimedWait pending{e, 60000};
  t = CreateThread(nullptr, 0, wait_on_event, &pending, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(render_deadline(), 0u);
  kernel_render_clock_stop();
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(pending.result.load(), WAIT_TIMEOUT);
  CloseHandle(t);
  EXPECT_FALSE(kernel_render_clock_next(&at));
  EXPECT_EQ(WaitForSingleObject(e, 1), WAIT_TIMEOUT);
  kernel_render_clock_advance(UINT64_MAX);  // off: nothing to move
  CloseHandle(e);
}

// A writer's round on the render clock: a wait the clock ends, its work,
// which lasts until the test lets it go on, then a wait its event ends.
struct ClockRound {
  HANDLE event;
  std::atomic<DWORD> first{WAIT_FAILED};
  std::atomic<int> go_on{0};
  std::atomic<DWORD> second{WAIT_FAILED};
};

DWORD WINAPI clock_round(LPVOID parameter) {
  ClockRound* r = (ClockRound*)parameter;
  r->first.store(WaitForSingleObject(r->event, 100));
  while (!r->go_on.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  r->second.store(WaitForSingleObject(r->event, 100));
  return 0;
}

// A thread whose wait the clock ended counts as awake until it begins its
// next wait on the clock, so that a host can tell its writer is still at
// work; a wait its event ended does not count, and a stop counts from 0.
TEST_F(Kernel, TheRenderClockCountsTheThreadsItWokeUntilTheyWaitAgain) {
  ClockRound r;
  r.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(r.event, nullptr);
  kernel_render_clock_start();
  HANDLE t = CreateThread(nullptr, 0, clock_round, &r, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(render_deadline(), 100000u);
  EXPECT_EQ(kernel_render_clock_awake(), 0u);
  kernel_render_clock_advance(100000);
  ASSERT_TRUE(
      wait_state::wait_for("the first wait's end", [&] { return r.first.load() != WAIT_FAILED; }));
  EXPECT_EQ(r.first.load(), WAIT_TIMEOUT);
  EXPECT_EQ(kernel_render_clock_awake(), 1u);
  r.go_on.store(1);
  ASSERT_EQ(render_deadline(), 200000u) << "the second wait never came onto the render clock";
  EXPECT_EQ(kernel_render_clock_awake(), 0u);
  SetEvent(r.event);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(r.second.load(), WAIT_OBJECT_0);
  EXPECT_EQ(kernel_render_clock_awake(), 0u);
  CloseHandle(t);
  kernel_render_clock_stop();
  EXPECT_EQ(kernel_render_clock_awake(), 0u);
  CloseHandle(r.event);
}

// A restart ends the earlier run's waits at once, and their deadlines are that
// run's: the new run's earliest deadline is never one of them, not even while
// the old waiter has yet to wake and leave. Each round restarts with a waiter
// of the old run inside its wait, looks at once, then until the new run's own
// waiter shows (a later deadline, so that a stale one would come first).
TEST_F(Kernel, ARestartedRenderClockNeverGivesTheOldRunsDeadline) {
  constexpr int k_restarts = 1000;
  constexpr DWORD k_old_ms = 50, k_new_ms = 80;
  HANDLE old_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE new_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(old_event, nullptr);
  ASSERT_NE(new_event, nullptr);
  int stale = 0;  // restarts in which a look gave the old run's deadline
  for (int i = 0; i < k_restarts; i++) {
    kernel_render_clock_start();
    TimedWait old_run{old_event, k_old_ms};
    HANDLE a = CreateThread(nullptr, 0, wait_on_event, &old_run, 0, nullptr);
    ASSERT_NE(a, nullptr);
    uint64_t at = 0;
    ASSERT_TRUE(wait_state::wait_for(
        "the old run's wait on the render clock", [&] { return kernel_render_clock_next(&at); },
        std::chrono::milliseconds(0)));
    ASSERT_EQ(at, k_old_ms * 1000u);
    kernel_render_clock_start();
    bool saw_old = kernel_render_clock_next(&at) && at == k_old_ms * 1000u;
    TimedWait new_run{new_event, k_new_ms};
    HANDLE b = CreateThread(nullptr, 0, wait_on_event, &new_run, 0, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(wait_state::wait_for(
        "the new run's wait on the render clock",
        [&] {
          if (!kernel_render_clock_next(&at)) return false;
          saw_old |= at == k_old_ms * 1000u;
          return at != k_old_ms * 1000u;
        },
        std::chrono::milliseconds(0)));
    EXPECT_EQ(at, k_new_ms * 1000u);
    stale += saw_old;
    kernel_render_clock_advance(k_new_ms * 1000u);
    EXPECT_EQ(WaitForSingleObject(a, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(old_run.result.load(), WAIT_TIMEOUT);
    EXPECT_EQ(new_run.result.load(), WAIT_TIMEOUT);
    CloseHandle(a);
    CloseHandle(b);
  }
  kernel_render_clock_stop();
  EXPECT_EQ(stale, 0) << "restarts of " << k_restarts << " that gave the old run's deadline";
  CloseHandle(old_event);
  CloseHandle(new_event);
}

TEST_F(Kernel, ArmedFaultsHitTheNamedCallsOnly) {
  std::string name = test_temp_path("faults");
  kernel_fault_arm(KCALL_CREATE_FILE, 2, 1, KFAULT_FAIL);
  HANDLE first = create(name);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  CloseHandle(first);
  EXPECT_EQ(create(name), INVALID_HANDLE_VALUE);  // the 2nd call
  HANDLE f = create(name);                        // the 3rd works again
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(kernel_call_count(KCALL_CREATE_FILE), 3u);

  kernel_fault_arm(KCALL_WRITE_FILE, 1, 1, KFAULT_HALF_WRITE);
  kernel_fault_arm(KCALL_SET_FILE_POINTER, 1, 0, KFAULT_FAIL);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(f, "abcdefgh", 8, &written, nullptr));
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(SetFilePointer(f, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(SetFilePointer(f, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);  // for good
  kernel_fault_arm(KCALL_WRITE_FILE, 1, 1, KFAULT_ZERO_WRITE);
  EXPECT_TRUE(WriteFile(f, "ijkl", 4, &written, nullptr));
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(WriteFile(f, "ijkl", 4, &written, nullptr));
  EXPECT_EQ(written, 4u);
  CloseHandle(f);
  std::vector<uint8_t> bytes = read_file_bytes(name.c_str());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcdijkl");

  kernel_fault_arm(KCALL_CREATE_EVENT, 1, 1, KFAULT_FAIL);
  kernel_fault_arm(KCALL_CREATE_THREAD, 1, 1, KFAULT_FAIL);
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr);
  EXPECT_EQ(CreateThread(nullptr, 0, wait_then_finish, nullptr, 0, nullptr), nullptr);
  unlink(name.c_str());
}

}  // namespace

// `--try-open NAME`: exits 0 if this process can create NAME, 1 if refused.
int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--try-open") == 0) {
    HANDLE f = create(argv[2]);
    if (f == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(f);
    return 0;
  }
  g_self = argv[0];
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The main of the Windows test programs: GoogleTest's, ending with one
// thread left.
//
// GoogleTest's thread-local storage on Windows starts a watcher thread for
// the main thread. A test program whose tests take a millisecond can return
// from main before that thread has finished starting, under a parallel load,
// and 32-bit wine (8.0) then crashes the thread as it ends the process: the
// program dies of SIGSEGV after every test passed (about one short run in
// three hundred). So main's thread ends on its own, which lets the watcher
// finish, and a thread of ours waits for every other thread to end before
// it ends the process with main's status, as returning from main would.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdlib>
#include <set>

namespace {

struct Ending {
  HANDLE mainThread;
  int status;
};

// Waits for each thread of this process but the calling one to end, until a
// look at the process's threads shows none it has not waited for.
void WaitForTheOtherThreads() {
  const DWORD self = GetCurrentThreadId();
  const DWORD process = GetCurrentProcessId();
  std::set<DWORD> waited;
  for (bool more = true; more;) {
    more = false;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL found = Thread32First(snapshot, &entry); found;
         found = Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self ||
          !waited.insert(entry.th32ThreadID).second)
        continue;
      more = true;
      if (const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, entry.th32ThreadID)) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
      }
    }
    CloseHandle(snapshot);
  }
}

DWORD WINAPI EndAlone(void *argument) {
  const Ending ending = *static_cast<const Ending *>(argument);
  WaitForSingleObject(ending.mainThread, INFINITE);
  CloseHandle(ending.mainThread);
  WaitForTheOtherThreads();
  // exit, not ExitProcess: the static destructors and atexit functions run,
  // as after a return from main.
  std::exit(ending.status);
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  static Ending ending{nullptr, RUN_ALL_TESTS()};
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                      &ending.mainThread, SYNCHRONIZE, FALSE, 0)) {
    if (const HANDLE ender = CreateThread(nullptr, 0, EndAlone, &ending, 0, nullptr)) {
      CloseHandle(ender);
      ExitThread(static_cast<DWORD>(ending.status));
    }
    CloseHandle(ending.mainThread);
  }
  return ending.status;
}

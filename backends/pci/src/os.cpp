/*
 * Wraps the Linux file, mapping and lock calls so that a chosen one can be made to fail and held
 * resources can be counted. Most wrappers first ask Fails, which counts down a plan set through
 * FailCall, and reach the kernel only if it declines. Plans and counters live in the shared
 * State(), so the open-file, mapping and lock counts balance only when each successful acquire is
 * paired with its release here.
 */
#include "os.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pci/pci_backend.h"
#include "state.h"

namespace qvpci {

namespace {

constexpr int kCalls = static_cast<int>(Call::kCount);

// True when this call is the one planned to fail; errno is then set.
bool Fails(Call call) {
  FailurePlan &p = State().plans[static_cast<int>(call)];
  if (p.left == 0) return false;
  // With left at 3, two calls pass and the third fails; left then stays 0, so the plan fires once.
  if (--p.left != 0) return false;
  errno = p.error;
  return true;
}

// A call that a signal interrupted before it did anything is made again.
template <class F>
ssize_t Retried(F call) {
  ssize_t n;
  do {
    n = call();
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

void FailCall(Call call, int nth, int error) {
  const int i = static_cast<int>(call);
  // An nth of 0 is accepted and disarms a pending plan.
  if (i < 0 || i >= kCalls || nth < 0) return;
  State().plans[i] = FailurePlan{nth, error};
}

void ClearFailures() {
  for (FailurePlan &p : State().plans) p = FailurePlan{};
}

namespace os {

int Open(const char *path, int flags) {
  if (Fails(Call::kOpen)) return -1;
  const int fd = ::open(path, flags | O_CLOEXEC);
  if (fd >= 0) ++State().counters.openFiles;
  return fd;
}

int OpenAt(int directory, const char *name, int flags) {
  // Open, OpenAt and Create share one countdown, so a planned failure hits whichever comes nth.
  if (Fails(Call::kOpen)) return -1;
  const int fd = ::openat(directory, name, flags | O_CLOEXEC);
  if (fd >= 0) ++State().counters.openFiles;
  return fd;
}

int Create(const char *path, mode_t mode) {
  if (Fails(Call::kOpen)) return -1;
  const int fd = ::open(path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) ++State().counters.openFiles;
  return fd;
}

int Close(int fd) {
  // Lets cleanup pass on the result of a failed open without upsetting the count.
  if (fd < 0) return 0;
  --State().counters.openFiles;
  // Linux frees the descriptor even when close reports an error.
  return ::close(fd);
}

ssize_t Read(int fd, void *buffer, size_t count) {
  if (Fails(Call::kRead)) return -1;
  // Fails runs outside the retry loop: an injected EINTR reaches the caller, and retries use up no
  // further count.
  return Retried([&] { return ::read(fd, buffer, count); });
}

ssize_t Pread(int fd, void *buffer, size_t count, off_t offset) {
  if (Fails(Call::kPread)) return -1;
  return Retried([&] { return ::pread(fd, buffer, count, offset); });
}

ssize_t Pwrite(int fd, const void *buffer, size_t count, off_t offset) {
  if (Fails(Call::kPwrite)) return -1;
  return Retried([&] { return ::pwrite(fd, buffer, count, offset); });
}

long long FileSize(int fd) {
  if (Fails(Call::kFstat)) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

void *Map(int fd, size_t length) {
  if (Fails(Call::kMmap)) return MAP_FAILED;
  void *address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address != MAP_FAILED) {
    // This total only grows, while mappings falls again in Unmap.
    ++State().counters.maps;
    ++State().counters.mappings;
  }
  return address;
}

int Unmap(void *address, size_t length) {
  ++State().counters.unmaps;
  --State().counters.mappings;
  return ::munmap(address, length);
}

int Lock(int fd) {
  if (Fails(Call::kFlock)) return -1;
  int result;
  do {
    // A lock held elsewhere gives EWOULDBLOCK at once, which Explain words as a card in use.
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) ++State().counters.locks;
  return result;
}

void Unlock(int fd) {
  // Closing the descriptor would drop the lock but not this count, so Release calls Unlock first.
  --State().counters.locks;
  ::flock(fd, LOCK_UN);
}

DIR *OpenDirectory(const char *path) {
  if (Fails(Call::kOpendir)) return nullptr;
  return ::opendir(path);
}

int CloseDirectory(DIR *directory) {
  return ::closedir(directory);
}

}  // namespace os

}  // namespace qvpci

// The system calls the backend makes, each counted where it holds something
// (a descriptor, a mapping, a lock) and each open to an injected failure.
// They keep the system's contract: -1 (or MAP_FAILED) with errno set.
#ifndef QV_PCI_OS_H
#define QV_PCI_OS_H

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>

#include "pci/pci_backend.h"

namespace qvpci::os {

int Open(const char *path, int flags);
// openat(2); fails as Open does (Call::kOpen).
int OpenAt(int directory, const char *name, int flags);
// A new regular file, opened for reading: O_CREAT and O_EXCL, never
// through a final link. Fails as Open does (Call::kOpen).
int Create(const char *path, mode_t mode);
int Close(int fd);
ssize_t Read(int fd, void *buffer, size_t count);
ssize_t Pread(int fd, void *buffer, size_t count, off_t offset);
ssize_t Pwrite(int fd, const void *buffer, size_t count, off_t offset);
// The size of the open file, or -1.
long long FileSize(int fd);
void *Map(int fd, size_t length);  // shared, read-write, from offset 0
int Unmap(void *address, size_t length);
// An exclusive lock that does not wait; released with Unlock or the close.
int Lock(int fd);
void Unlock(int fd);
DIR *OpenDirectory(const char *path);
int CloseDirectory(DIR *directory);

}  // namespace qvpci::os

#endif

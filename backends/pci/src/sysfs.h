// Reading the kernel's PCI sysfs: the small text files of a device, its
// `resource` lines, the device directories in bus order. Read only: nothing
// here writes to sysfs.
#ifndef QV_PCI_SYSFS_H
#define QV_PCI_SYSFS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pci/pci_backend.h"

namespace qvpci {

// BARs 0 to 5 and the expansion ROM: the regions a type-0 device has.
inline constexpr size_t kRegionLines = 7;
inline constexpr size_t kBarCount = 6;

// A device directory's place on the bus, parsed from its name.
struct Location {
  uint32_t domain = 0, bus = 0, slot = 0, function = 0;
};

struct DeviceEntry {
  Location location;
  std::string path;
};

// <root>/bus/pci/devices
std::string DevicesDirectory(const std::string &root);

// 0000:BB:SS.F, the kernel's name of a domain-0 device.
std::string DeviceName(uint32_t bus, uint32_t slot, uint32_t function);

// <devices>/0000:BB:SS.F for a domain-0 device.
std::string DevicePath(const std::string &root, uint32_t bus, uint32_t slot, uint32_t function);

// The device directories, in domain/bus/slot/function order; entries whose
// names are not device names are passed over. False with errno set when the
// directory does not read.
bool ListDeviceEntries(const std::string &devicesDirectory, std::vector<DeviceEntry> *entries);

// Opens the sysfs attribute `name` (relative to the directory descriptor
// `directory`, or a path with AT_FDCWD) with `flags`, as the kernel's own
// files are: a regular file, never a final symbolic link (a card's files are
// its directory's own, and a link could lead the board's writes anywhere),
// and without blocking (a FIFO would wait for a writer forever). -1 when it
// does not open: with the line naming `shown` in `notAFile` when something
// other than a regular file stands there, else with errno set.
int OpenAttribute(int directory, const std::string &name, const std::string &shown, int flags,
                  std::string *notAFile);

// The text of a small file (a sysfs attribute: a page at most). False with
// the reason, naming the file, in `why`.
bool ReadSmallFile(const std::string &path, std::string *text, std::string *why);
bool ReadSmallFileAt(int directory, const std::string &name, const std::string &shown,
                     std::string *text, std::string *why);

// The command register (configuration offset 4) of the device at
// `devicePath`, read through `directory` (its descriptor, or AT_FDCWD).
inline constexpr off_t kCommandOffset = 4;
bool ReadCommand(int directory, const std::string &devicePath, uint16_t *command, std::string *why);

// Each reader gives false with the reason, naming the file, in `why`.
bool ReadHexId(const std::string &path, uint32_t *value, std::string *why);
bool ReadDecimal(const std::string &path, uint32_t *value, std::string *why);
bool ReadRegions(const std::string &path, std::vector<Region> *regions, std::string *why);

// The regions of a `resource` file's text (named `path` in the reason): its
// first seven lines, each "0xSTART 0xEND 0xFLAGS" with 1 to 16 hex digits a
// number and one space between, and a line end after each but the last. The
// lines after the seventh are not looked at.
bool ParseRegions(std::string_view text, const std::string &path, std::vector<Region> *regions,
                  std::string *why);

// Everything the backend reads about the device at `path`.
bool DescribeDevice(const std::string &path, const Location &location, DeviceInfo *device,
                    std::string *error);

// The name of the kernel driver bound to the device, or "": the last part
// of where its `driver` link leads. One judgement for the probe and for
// registration, which reads the link through the device's locked directory
// (`directory`, with `link` the name "driver"; or AT_FDCWD and its path).
std::string BoundDriver(const std::string &devicePath);
std::string BoundDriverAt(int directory, const std::string &link);

// "<path>: <the system's text for errno>".
std::string SystemError(const std::string &path, int error);

}  // namespace qvpci

#endif

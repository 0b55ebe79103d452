/*
 * The platform backends: each answers the three device calls and the bus
 * primitives for one way of reaching the card. One backend is chosen, once,
 * at the first open of the device (PlatformCreateFile), by the environment
 * variable QVX17_PLATFORM:
 *
 *   driver  Windows only, and its default: the real kernel driver through the
 *           system's CreateFileA, DeviceIoControl and CloseHandle; its bus
 *           primitives are volatile accesses to the ranges that the driver
 *           mapped into the process.
 *   sim     the simulated kernel driver, PCI bus, cards and timing board of
 *           backends/sim, in a build with the simulator (QV_WITH_SIM=ON):
 *           then the default everywhere but Windows.
 *   pci     Linux only: the card through the kernel's PCI sysfs
 *           (backends/pci), with no kernel module; its bus primitives are
 *           volatile accesses to the card's resourceN files mapped into the
 *           process. The default on Linux in a build without the simulator.
 *
 * An unknown value prints one line on standard error naming what the build
 * offers, and no backend is chosen: every open fails, as with no driver.
 *
 * Each backend is one folder with one table below; the contract of every
 * operation is that of the call it stands for (platform/device_calls.h,
 * platform/bus.h): the open gives INVALID_HANDLE_VALUE when there is no
 * driver, a control request answers inside the record it was sent and gives
 * non-zero on success, a close of a handle that is not open gives 0, and
 * each bus primitive is exactly one access of its width.
 */
#ifndef QV_PLATFORM_BACKEND_H
#define QV_PLATFORM_BACKEND_H

#include <stdio.h>

#include "platform/bus.h"
#include "platform/device_calls.h"
#include "platform/kernel_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a backend knows beyond the driver's records, which a user needs
 * before taking hold of a card (qvx17-probe prints it, the diagnosis
 * library qvx17diag hands it on). Any entry may be null: the backend then
 * has nothing to add there. `system` and `card` print whole lines on `out`,
 * read only, and return 1 when nothing they know of stands in the way of
 * taking hold of a card, else 0. */
typedef struct PlatformDiagnosis {
  /* About the system as a whole, printed after the driver's version. */
  int (*system)(FILE *out);
  /* About the card at `slot`, printed after its resource items. */
  int (*card)(FILE *out, const KdPciSlot *slot);
  /* Readies the backend for a diagnosis made in a library of its own, which
   * asks the driver as the device-access library does but must leave no
   * mark: from now on the lines the backend would print on standard error
   * go to `notes` instead, and it writes no file of its own. Called before
   * each of the diagnosis's questions, with nothing of the backend's open;
   * a backend whose world is made from settings makes it afresh from them.
   * Called with null after the question: the notes go to standard error
   * again, and nothing else changes. */
  void (*setUp)(FILE *notes);
} PlatformDiagnosis;

typedef struct PlatformBackend {
  const char *name; /* the value of QVX17_PLATFORM that chooses it */
  HANDLE (*createFile)
  (const char *fileName, DWORD desiredAccess, DWORD shareMode, void *securityAttributes,
   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
  PlatformDeviceCalls calls;
  PlatformBus bus;
  const PlatformDiagnosis *diagnosis; /* null when the records say it all */
} PlatformBackend;

/* The simulated platform (backends/sim; not in a build with QV_WITH_SIM=OFF). */
extern const PlatformBackend SimBackend;
#ifdef _WIN32
/* The real kernel driver (backends/driver). */
extern const PlatformBackend DriverBackend;
#endif
#ifdef __linux__
/* The card through the Linux kernel's PCI sysfs (backends/pci). */
extern const PlatformBackend PciBackend;
#endif

/* The backend that QVX17_PLATFORM names now, or the build's default when it
 * is not set; null when it names no backend of this build, after the line
 * that says so on `notes` (nothing when `notes` is null). Chooses nothing:
 * the first open makes its choice with this, printing on standard error. */
const PlatformBackend *PlatformFromSetting(FILE *notes);

/* Chooses the backend named `name` now, whatever QVX17_PLATFORM says, so that
 * tests and benchmarks run on the simulator on every system. 1 when the
 * build has such a backend, else 0 (and nothing changes). */
int PlatformSelect(const char *name);

/* The backend chosen so far, or null while none is: before the first open,
 * and after a bad QVX17_PLATFORM. */
const PlatformBackend *PlatformChosen(void);

/* The name of the backend chosen so far (its QVX17_PLATFORM value), or null
 * while none is. */
const char *PlatformName(void);

#ifdef __cplusplus
}
#endif

#endif /* QV_PLATFORM_BACKEND_H */

// What the Linux sysfs backend knows beyond the driver's records, which a
// user needs before taking hold of a card: ranges the records cannot carry,
// files this user may not open, a kernel driver bound to the card, the
// kernel's lockdown. Printed only when the backend is `pci`.
#ifndef QV_PROBE_SYSFS_NOTES_H
#define QV_PROBE_SYSFS_NOTES_H

#include <cstdio>

#include "kernel_interface.h"

// The lockdown line, when the kernel is locked down. True when nothing stands
// in the way.
bool PrintLockdownNote(FILE *out);

// The lines for the card at `slot`, after its items. True when nothing
// stands in the way of taking hold of it.
bool PrintCardNotes(FILE *out, const KdPciSlot &slot);

#endif

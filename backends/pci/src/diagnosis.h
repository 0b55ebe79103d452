// What the sysfs backend knows beyond the driver's records, which a user
// needs before taking hold of a card: ranges the records cannot carry, files
// this user may not open, a kernel driver bound to the card, the kernel's
// lockdown. The backend's diagnosis entry (platform/backend.h).
#ifndef QV_PCI_DIAGNOSIS_H
#define QV_PCI_DIAGNOSIS_H

#include "platform/backend.h"

namespace qvpci {

extern const PlatformDiagnosis kDiagnosis;

}  // namespace qvpci

#endif

// qvx17-probe: what the chosen platform backend sees of the kernel driver and
// of the board's PCI cards, found and described without taking hold of any of
// them. Only the driver's open, version query, PCI scan, card information and
// configuration reads are used: no card is registered, no transfer is sent
// and no byte reaches a card.
#ifndef QV_PROBE_PROBE_H
#define QV_PROBE_PROBE_H

#include <cstdint>
#include <cstdio>

// The program's exit statuses.
inline constexpr int kProbeBoardFound = 0;  // cards matched, each with the board's registers
inline constexpr int kProbeNoBoard = 1;     // no driver, too old, no card, a card without them
inline constexpr int kProbeUsageError = 2;  // bad arguments

// Lists on `out` the platform, the driver's version and every matching card
// with its resources and the address space each one ties to, then closes the
// driver handle it opened. kProbeBoardFound or kProbeNoBoard.
int ListCards(uint32_t vendorId, uint32_t deviceId, FILE *out);

// The whole program: reads the arguments, then writes the help, the version
// or the listing on `out`, or a usage error on `err`. The exit status.
int ProbeMain(int argc, const char *const *argv, FILE *out, FILE *err);

#endif

/*
 * Hands the arguments and standard streams to ProbeMain, whose result becomes the exit status.
 */
#include <cstdio>

#include "probe.h"

int main(int argc, char **argv) {
  return ProbeMain(argc, argv, stdout, stderr);
}

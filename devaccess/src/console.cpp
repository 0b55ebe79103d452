#include "console.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "library_state.h"
#include "messages.h"

FILE *ConsoleOut() {
  return library.consoleOut ? library.consoleOut : stdout;
}
FILE *ConsoleIn() {
  return library.consoleIn ? library.consoleIn : stdin;
}

void SetConsole(FILE *in, FILE *out) {
  library.consoleIn = in;
  library.consoleOut = out;
}

bool ParseCardChoice(const char *line, int *choice) {
  const char *p = line;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  // Accumulate the magnitude in a wider unsigned type and stop as soon as it
  // leaves the int range: such a number counts as no number at all.
  const unsigned long long limit =
      negative ? static_cast<unsigned long long>(INT_MAX) + 1 : INT_MAX;
  unsigned long long magnitude = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
    if (magnitude > limit) return false;
  }
  *choice = negative ? (magnitude == limit ? INT_MIN : -static_cast<int>(magnitude))
                     : static_cast<int>(magnitude);
  return true;
}

int AskForCard(unsigned count) {
  FILE *out = ConsoleOut();
  std::fprintf(out, kMsgFoundCards, count);
  std::fprintf(out, kMsgSelectCard, count);
  std::fflush(out);  // the prompt has no line end: show it before waiting
  int choice = 0;
  if (std::fgets(library.promptLine, sizeof library.promptLine, ConsoleIn()) != nullptr) {
    if (!ParseCardChoice(library.promptLine, &choice)) choice = 0;
  }
  return choice;
}

namespace {

// QVX17_CARD's value as a card number: decimal digits only, at most `count`,
// so that a script's mistake ("2x", " 2", "+2") names no card. 0 otherwise,
// an empty value included.
unsigned ParseCardSetting(const char *value, unsigned count) {
  unsigned long long number = 0;
  for (const char *p = value; *p != '\0'; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    number = number * 10 + static_cast<unsigned>(*p - '0');
    if (number > count) return 0;  // also stops before the sum could wrap
  }
  return static_cast<unsigned>(number);
}

}  // namespace

unsigned ChooseCard(unsigned count) {
  // Scripts and programs run without anyone at the console: the setting
  // answers for them.
  if (const char *setting = std::getenv("QVX17_CARD")) {
    std::fprintf(ConsoleOut(), kMsgFoundCards, count);
    return ParseCardSetting(setting, count);
  }
  // A negative answer becomes a number above any count: out of range too.
  return static_cast<unsigned>(AskForCard(count));
}

// The card prompt: with several boards in the machine the library asks which
// one to use and reads the answer as a decimal number at the start of the
// line. The input is what the user types, any bytes at all.
//
// Checked for every input:
//  - ParseCardChoice on the input up to its first NUL gives the number, or
//    no number, that the rules below give;
//  - AskForCard, with the input as the console's whole input, prints the two
//    prompt lines for the number of cards, takes one line (at most 255
//    characters, up to and including the first line feed), answers with the
//    number the rules give for that line or 0 for none, and leaves the rest of
//    the input unread.
//
// The rules, read again here from the prompt's description: white space
// first (space, tab, line feed, vertical tab, form feed, carriage return),
// then an optional + or -, then decimal digits; the first other character
// ends the number. No digit, or a number outside the int range, is no number.
#include <algorithm>
#include <string>

#include "console.h"
#include "fuzz_support.h"
#include "support/scratch_file.h"

namespace {

constexpr size_t kLongestLine = 255;

struct Reading {
  bool number = false;
  long long value = 0;
};

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// `line` holds no NUL: it is the text a C string would show.
Reading Read(const std::string &line) {
  size_t at = 0;
  while (at < line.size() && IsWhiteSpace(line[at])) ++at;
  bool minus = false;
  if (at < line.size() && (line[at] == '+' || line[at] == '-')) {
    minus = line[at] == '-';
    ++at;
  }
  const size_t first = at;
  while (at < line.size() && IsDigit(line[at])) ++at;
  std::string digits = line.substr(first, at - first);
  if (digits.empty()) return {};
  // Compared as decimal text against the int range, so that any number of
  // digits is judged without arithmetic that could overflow.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  const std::string largest = minus ? "2147483648" : "2147483647";
  if (digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest)) {
    return {};
  }
  long long value = 0;
  for (const char d : digits) value = value * 10 + (d - '0');
  return {true, minus ? -value : value};
}

std::string UpToNul(const std::string &text) {
  return text.substr(0, text.find('\0'));
}

std::string ReadRest(std::FILE *f) {
  std::string rest;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) rest.append(buffer, n);
  return rest;
}

void CheckParser(const std::string &typed) {
  const std::string line = UpToNul(typed);
  const Reading expected = Read(line);
  int choice = 0;
  const bool number = ParseCardChoice(line.c_str(), &choice);
  QVFUZZ_CHECK(number == expected.number, "ParseCardChoice(\"" + qvfuzz::Shown(line) + "\") says " +
                                              (number ? "a number" : "no number"));
  QVFUZZ_CHECK(!number || choice == expected.value,
               "ParseCardChoice(\"" + qvfuzz::Shown(line) + "\") gives " + std::to_string(choice) +
                   ", expected " + std::to_string(expected.value));
}

void CheckPrompt(const std::string &typed) {
  // Any count of cards the prompt may name; several are needed for it to show.
  const unsigned count = 2 + static_cast<unsigned>(typed.size() % 29);
  std::FILE *in = ScratchFile();
  std::FILE *out = ScratchFile();
  QVFUZZ_CHECK(in != nullptr && out != nullptr, "no scratch file for the console");
  std::fwrite(typed.data(), 1, typed.size(), in);
  std::rewind(in);
  SetConsole(in, out);
  const int answer = AskForCard(count);
  SetConsole(nullptr, nullptr);

  const size_t lineFeed = typed.find('\n');
  const size_t taken = std::min(
      {typed.size(), kLongestLine, lineFeed == std::string::npos ? typed.size() : lineFeed + 1});
  const Reading reading = Read(UpToNul(typed.substr(0, taken)));
  const long long expected = reading.number ? reading.value : 0;
  QVFUZZ_CHECK(answer == expected, "AskForCard answered " + std::to_string(answer) + " to \"" +
                                       qvfuzz::Shown(typed.substr(0, taken)) + "\", expected " +
                                       std::to_string(expected));
  qvfuzz::CheckSameText(ReadRest(in), typed.substr(taken), "the input left unread");

  std::rewind(out);
  const std::string n = std::to_string(count);
  qvfuzz::CheckSameText(
      ReadRest(out),
      "Found " + n + " matching PCI cards\nSelect card (1-" + n + "): ", "the prompt");
  std::fclose(in);
  std::fclose(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string typed(reinterpret_cast<const char *>(data), size);
  CheckParser(typed);
  CheckPrompt(typed);
  return 0;
}

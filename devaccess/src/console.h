// The console that the card prompt and the library's messages use: standard
// input and output, unless a test puts streams of its own in their place.
#ifndef QV_DEVACCESS_CONSOLE_H
#define QV_DEVACCESS_CONSOLE_H

#include <cstdio>

FILE *ConsoleOut();
FILE *ConsoleIn();

// Null restores standard input or output.
void SetConsole(FILE *in, FILE *out);

// Reads a card number the way "%d" does ("2abc" is 2; leading blanks and a
// sign are accepted). False when the line holds no number or one outside the
// int range.
bool ParseCardChoice(const char *line, int *choice);

// Shows the card prompt for `count` cards and reads the answer. 0 when no
// number was given.
int AskForCard(unsigned count);

// The card chosen among `count` matching ones: the one that QVX17_CARD
// names when it is set (the count is shown, but no prompt, and nothing is
// read), else the answer to the prompt. 0 when no card number was given.
unsigned ChooseCard(unsigned count);

#endif

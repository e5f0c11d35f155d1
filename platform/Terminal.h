#pragma once

// What a program writing to the standard streams needs to know about them.
namespace terminal {

enum class Stream
{
    Out,
    Err,
};

// True when the stream goes to a terminal (not a file or a pipe).
bool IsTerminal(Stream eStream);

// The terminal's width in columns; 0 when the stream is no terminal or the
// width is not known.
int Columns(Stream eStream);
// Its height in lines; 0 likewise.
int Rows(Stream eStream);

// A reader of the output that goes away (a pipe closed early) makes the
// writes fail from then on, instead of ending the program on the spot.
void IgnoreBrokenPipe();

}  // namespace terminal

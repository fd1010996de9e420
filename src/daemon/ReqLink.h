#pragma once
#include <cstddef>
#include <string>

// One client connection of the daemon: reads zero-terminated messages from the byte
// stream and collects reply blocks into as few sends as possible.
//
// TCP may merge or split what the client wrote, so a message is read up to its zero
// byte, at most `limit` bytes, and bytes beyond it stay buffered for the next message.
// Clients that send zero-padded fixed-size blocks work too: zero bytes that fill the rest
// of a message's `limit`-byte block are padding; a zero byte followed by text before the
// block ends is an empty message.
//
// No wait is unbounded: a client that sends nothing, or reads nothing, for IdleMs is
// dropped (TimedOut), and a stop signal ends every wait (Stopped).
class ReqLink {
 public:
  explicit ReqLink(int fd, int idleMs = 30000) : IdleMs(idleMs), Fd(fd) {}

  // Reads one message into text (the bytes before its zero byte). Returns the message's
  // byte count, its zero byte included; 0 when the client closed the connection before
  // the message began; -1 on a receive error, a timeout or a stop. A message cut off by
  // the end of the connection is returned as far as it came.
  long Read(std::string& text, size_t limit);

  // Appends text in a zeroed block of `size` bytes (text longer than size - 1 is cut).
  void Block(const std::string& text, size_t size = 32);
  // Appends bytes as they are.
  void Raw(const char* data, size_t size);
  // Sends what was appended once it exceeds the batch size (keeps memory bounded).
  bool FlushIfLarge();
  // Sends everything appended; false when a send failed (the client is gone or reads
  // nothing for IdleMs).
  bool Flush();
  // Whether the client has closed or reset the connection, without waiting and without
  // reading what it sent (for requests that run long).
  bool Gone();

  // Result of the last receive or send: negative after an error.
  long Last = 0;
  bool Failed = false;    // a send failed; later sends are skipped
  bool Closed = false;    // the client closed its side
  bool TimedOut = false;  // the client sent or read nothing for IdleMs
  bool Stopped = false;   // a stop signal ended a wait
  int IdleMs;

 private:
  // Receives more bytes into In; the recv result (-1 also after a timeout or a stop).
  long Fill();
  // Whether bytes (or the close) arrive within ms milliseconds; false also at a stop.
  bool Readable(int ms);
  // Skips the zero bytes that pad the previous message's block, if they are padding.
  void SkipPadding();
  // A client that has never sent a zero byte ends its messages by a pause.
  static constexpr int PartialWaitMs = 200;
  // How long the rest of a zero-padded block may take to arrive.
  static constexpr int PaddingWaitMs = 200;

  int Fd;
  std::string In;        // received bytes not yet read
  size_t InPos = 0;      // first unread byte of In
  size_t PadLeft = 0;    // padding bytes the previous message's block may still hold
  bool SawZero = false;  // the client has sent a zero byte
  bool ReceiveFailed = false;
  std::string Out;       // reply bytes not yet sent
};

#include "daemon/ReqLink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>

namespace {
// Replies above this size go out before more is appended.
constexpr size_t BatchBytes = 256 * 1024;
}  // namespace

long ReqLink::Fill() {
  if (InPos == In.size()) {
    In.clear();
    InPos = 0;
  }
  char buf[4096];
  ssize_t r;
  do r = recv(Fd, buf, sizeof buf, 0);
  while (r < 0 && errno == EINTR);
  Last = static_cast<long>(r);
  if (r == 0) Closed = true;
  if (r > 0) In.append(buf, static_cast<size_t>(r));
  return Last;
}

bool ReqLink::Readable(int ms) const {
  pollfd p{Fd, POLLIN, 0};
  int r;
  do r = poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  return r != 0;
}

long ReqLink::Read(std::string& text, size_t limit) {
  text.clear();
  while (PadLeft > 0) {
    if (InPos == In.size()) {
      const long r = Fill();
      if (r <= 0) {
        PadLeft = 0;
        return r;
      }
    }
    if (In[InPos] != '\0') break;
    ++InPos;
    --PadLeft;
  }
  PadLeft = 0;
  long count = 0;
  while (static_cast<size_t>(count) < limit) {
    if (InPos == In.size()) {
      // A client that sends a message without its zero byte and then waits for the reply
      // would wait forever: a pause after part of a message ends the message.
      if (count > 0 && !Readable(PartialWaitMs)) return count;
      const long r = Fill();
      if (r < 0) return -1;
      if (r == 0) return count;
    }
    const char c = In[InPos++];
    ++count;
    if (c == '\0') {
      PadLeft = limit - static_cast<size_t>(count);
      return count;
    }
    text.push_back(c);
  }
  return count;
}

void ReqLink::Block(const std::string& text, size_t size) {
  const size_t n = text.size() < size ? text.size() : size - 1;
  Out.append(text, 0, n);
  Out.append(size - n, '\0');
}

void ReqLink::Raw(const char* data, size_t size) { Out.append(data, size); }

bool ReqLink::FlushIfLarge() { return Out.size() < BatchBytes || Flush(); }

bool ReqLink::Flush() {
  if (Failed) {
    Out.clear();
    return false;
  }
  size_t done = 0;
  while (done < Out.size()) {
    // MSG_NOSIGNAL: a vanished client must not end the process with SIGPIPE.
    const ssize_t r = send(Fd, Out.data() + done, Out.size() - done, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      Last = -1;
      Failed = true;
      Out.clear();
      return false;
    }
    done += static_cast<size_t>(r);
    Last = static_cast<long>(r);
  }
  Out.clear();
  return true;
}

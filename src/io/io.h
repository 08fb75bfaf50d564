#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error/error.h"

// Byte streams at the side-effect edge: the program writes to a Writer and
// reads from a Reader, so tests can hand in strings instead of descriptors.
namespace io {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data in one request (continued until done) or fails.
  [[nodiscard]] virtual error::Error Write(std::string_view data) = 0;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to size bytes; 0 bytes read means end of input.
  [[nodiscard]] virtual error::Result<size_t> Read(char* buf, size_t size) = 0;
};

// A descriptor the caller owns, named for error texts ("/dev/stdout").
class FdWriter : public Writer {
 public:
  FdWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  [[nodiscard]] error::Error Write(std::string_view data) override;

 private:
  int fd_;
  std::string name_;
};

class FdReader : public Reader {
 public:
  FdReader(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  [[nodiscard]] error::Result<size_t> Read(char* buf, size_t size) override;

 private:
  int fd_;
  std::string name_;
};

class StringWriter : public Writer {
 public:
  [[nodiscard]] error::Error Write(std::string_view data) override {
    ++writes_;
    text_.append(data);
    return {};
  }
  const std::string& text() const { return text_; }
  int writes() const { return writes_; }

 private:
  std::string text_;
  int writes_ = 0;
};

class StringReader : public Reader {
 public:
  explicit StringReader(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] error::Result<size_t> Read(char* buf, size_t size) override;
  // How many bytes have been handed out so far.
  size_t consumed() const { return pos_; }

 private:
  std::string text_;
  size_t pos_ = 0;
};

// Writes all of data to fd in as many write calls as it takes, retrying on
// EINTR; a failure reads "write NAME: reason".
[[nodiscard]] error::Error WriteAll(int fd, std::string_view data, std::string_view name);

// The process's standard streams.
Writer& Stdout();
Writer& Stderr();
Reader& Stdin();

}  // namespace io

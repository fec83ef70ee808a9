#pragma once

#include <QString>
#include <exception>
#include <string>

namespace vesk {

// A failure of an application operation; carries the one text a screen shows.
class AppError : public std::exception {
 public:
  explicit AppError(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {}
  const QString& message() const noexcept { return message_; }
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  QString message_;
  std::string utf8_;
};

// The text a screen shows for a caught failure: its message without the first "Exception: ".
QString errorTextOf(const std::exception& error);

// A time limit ran out before the operation finished.
class TimeoutError : public AppError {
 public:
  using AppError::AppError;
};

}  // namespace vesk

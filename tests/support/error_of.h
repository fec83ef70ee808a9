#pragma once

// Runs an operation and gives the message of the error it raised ("" when it returned normally).

#include <QString>
#include <qcoro/qcorotask.h>

#include "app/foundation/app_error.h"
#include "tests/support/run_task.h"

namespace vesk::testing {

template <typename T>
QString errorOf(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const AppError& e) {
    return e.message();
  }
  return QString();
}

}  // namespace vesk::testing

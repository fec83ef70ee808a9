#include "app/keychain_module/qt_keychain_store.h"

#include <memory>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace vesk {
namespace {

// A job deletes itself only after it finished; one abandoned mid-wait is deleted later by Qt.
template <typename JobType>
struct JobDeleter {
  void operator()(JobType* job) const { job->deleteLater(); }
};
template <typename JobType>
using JobPtr = std::unique_ptr<JobType, JobDeleter<JobType>>;

template <typename JobType>
JobPtr<JobType> makeJob(const QString& key) {
  JobPtr<JobType> job(new JobType(QString::fromLatin1(QtKeychainStore::kServiceName)));
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  job->setKey(key);
  return job;
}

// Some failures finish the job inside start(), before an awaiter could connect; catch those too.
QCoro::Task<void> runJob(QKeychain::Job* job) {
  const auto done = std::make_shared<bool>(false);
  const auto connection = QObject::connect(job, &QKeychain::Job::finished, job, [done] { *done = true; });
  job->start();
  if (!*done) co_await qCoro(job, &QKeychain::Job::finished);
  QObject::disconnect(connection);
}

// Access refused by the user or the system is a real answer; every other failure means the store is away.
[[noreturn]] void raise(const QKeychain::Job& job) {
  const QString text = QStringLiteral("keychain error %1: %2").arg(int(job.error())).arg(job.errorString());
  switch (job.error()) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
      throw AppError(text);
    default:
      throw SecretStoreUnavailable(text);
  }
}

}  // namespace

QCoro::Task<std::optional<QString>> QtKeychainStore::read(QString key) {
  auto job = makeJob<QKeychain::ReadPasswordJob>(key);
  co_await runJob(job.get());
  if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
  if (job->error() != QKeychain::NoError) raise(*job);
  co_return job->textData();
}

QCoro::Task<void> QtKeychainStore::write(QString key, QString value) {
  auto job = makeJob<QKeychain::WritePasswordJob>(key);
  job->setTextData(value);
  co_await runJob(job.get());
  if (job->error() != QKeychain::NoError) raise(*job);
}

QCoro::Task<void> QtKeychainStore::remove(QString key) {
  auto job = makeJob<QKeychain::DeletePasswordJob>(key);
  co_await runJob(job.get());
  if (job->error() == QKeychain::EntryNotFound) co_return;
  if (job->error() != QKeychain::NoError) raise(*job);
}

}  // namespace vesk

#pragma once

#include <memory>
#include <vector>

#include "host/linux/desktop_proxy.h"

namespace vesk::testing {

// Records what the controller asks of the desktop's proxy setting; the record outlives the controller.
class FakeDesktopProxy final : public linux_host::DesktopProxy {
 public:
  struct Record {
    QString answer = QStringLiteral("gnome");
    std::vector<linux_host::DesktopProxyTarget> applied;
    int restores = 0;
    int replays = 0;
    // Whether the setting points at a core now: apply sets it, restore clears it.
    bool applied_now = false;
  };

  explicit FakeDesktopProxy(std::shared_ptr<Record> record) : record_(std::move(record)) {}

  QString apply(const linux_host::DesktopProxyTarget& target) override {
    record_->applied.push_back(target);
    record_->applied_now = record_->answer != QLatin1String("none");
    return record_->answer;
  }
  void restore() override {
    ++record_->restores;
    record_->applied_now = false;
  }
  void replayJournal() override { ++record_->replays; }

 private:
  std::shared_ptr<Record> record_;
};

}  // namespace vesk::testing

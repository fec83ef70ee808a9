#pragma once

#include <QObject>
#include <QPointer>

namespace vesk {

class HomeScreen;

// "Подключаться при запуске": once the home screen's first session load has finished, connects as the
// dashboard's button would when someone is signed in with a configuration and an active subscription.
// Looks at the first load only and then deletes itself.
class StartupConnect : public QObject {
  Q_OBJECT

 public:
  // `enabled` is the stored choice; when off the object only waits to delete itself.
  StartupConnect(HomeScreen* home, bool enabled, QObject* parent = nullptr);

 private:
  void _check();

  QPointer<HomeScreen> _home;
  bool _enabled;
  bool _done = false;
};

}  // namespace vesk

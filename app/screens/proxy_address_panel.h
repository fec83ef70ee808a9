#pragma once

#include <QString>
#include <QWidget>

namespace vesk {

class CopyRow;
class ThemedLabel;

// Proxy mode on the dashboard: the core's HTTP proxy address with a copy button, for programs that do not
// follow the system setting, and one line on whether the desktop's setting points at it.
class ProxyAddressPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr char kAddressLabel[] = QT_TRANSLATE_NOOP("ProxyAddressPanel", "Адрес прокси (HTTP)");
  static constexpr char kDesktopChanged[] = QT_TRANSLATE_NOOP(
      "ProxyAddressPanel",
      "Системный прокси указывает сюда: через VPN идут программы, которые следуют системным настройкам.");
  static constexpr char kDesktopUnchanged[] =
      QT_TRANSLATE_NOOP("ProxyAddressPanel",
                        "Системные настройки прокси не изменены: укажите этот адрес в программе или в "
                        "настройках системы вручную.");

  explicit ProxyAddressPanel(QWidget* parent = nullptr);

  // Shown for a non-empty address; an empty one hides the panel.
  void setAddress(const QString& address, bool desktopChanged);
  QString address() const { return _address; }
  QString note() const;

 private:
  QString _address;
  CopyRow* _row = nullptr;
  ThemedLabel* _note = nullptr;
};

}  // namespace vesk

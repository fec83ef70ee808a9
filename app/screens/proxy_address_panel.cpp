#include "app/screens/proxy_address_panel.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QVBoxLayout>

#include "app/screens/copy_row.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_message_bar.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
constexpr char kCopied[] = QT_TRANSLATE_NOOP("ProxyAddressPanel", "Адрес прокси скопирован");
constexpr std::chrono::milliseconds kMessageDuration{3000};

QString translated(const char* text) { return QCoreApplication::translate("ProxyAddressPanel", text); }
}  // namespace

ProxyAddressPanel::ProxyAddressPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("dashboardProxy"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 12);
  col->setSpacing(6);
  // Made once, here: a row added later would come last in the window's Tab order.
  _row = new CopyRow(translated(kAddressLabel), QString(), [this] {
    QGuiApplication::clipboard()->setText(_address);
    VeskMessageBar::show(this, translated(kCopied), kMessageDuration);
  });
  _row->setObjectName(QStringLiteral("dashboardProxyAddress"));
  col->addWidget(_row);
  _note = new ThemedLabel(QString(), [](const VeskTheme& t) {
    return t.text.bodySmall.withColor(VeskTokens::secondaryText(t));
  });
  _note->setObjectName(QStringLiteral("dashboardProxyNote"));
  _note->setWordWrap(true);
  col->addWidget(_note);
  setVisible(false);
}

void ProxyAddressPanel::setAddress(const QString& address, bool desktopChanged) {
  _note->setText(translated(desktopChanged ? kDesktopChanged : kDesktopUnchanged));
  setVisible(!address.isEmpty());
  _address = address;
  _row->setValue(address);
}

QString ProxyAddressPanel::note() const { return _note->text(); }

}  // namespace vesk

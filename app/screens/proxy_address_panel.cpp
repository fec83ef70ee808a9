#include "app/screens/proxy_address_panel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVBoxLayout>

#include "app/screens/copy_row.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_message_bar.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
const QString kCopied = QStringLiteral("Адрес прокси скопирован");
constexpr std::chrono::milliseconds kMessageDuration{3000};
}  // namespace

ProxyAddressPanel::ProxyAddressPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("dashboardProxy"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 12);
  col->setSpacing(6);
  // Made once, here: a row added later would come last in the window's Tab order.
  _row = new CopyRow(QString::fromUtf8(kAddressLabel), QString(), [this] {
    QGuiApplication::clipboard()->setText(_address);
    VeskMessageBar::show(this, kCopied, kMessageDuration);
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
  _note->setText(QString::fromUtf8(desktopChanged ? kDesktopChanged : kDesktopUnchanged));
  setVisible(!address.isEmpty());
  _address = address;
  _row->setValue(address);
}

QString ProxyAddressPanel::note() const { return _note->text(); }

}  // namespace vesk

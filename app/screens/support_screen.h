#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

namespace vesk {

class LinkOpener;

// The support tab: one card whose button opens the support chat in the browser. Wider than 820 logical
// pixels it shows a side panel next to the card; otherwise one column with a footer line.
class SupportScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWideAbove = 820;
  static constexpr qreal kCardMaxWidth = 440;

  // `opener` defaults to the process-wide link opener; not owned.
  explicit SupportScreen(LinkOpener* opener = nullptr, QWidget* parent = nullptr);

  bool isWide() const { return _wide; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _rebuild(bool wide);
  QWidget* _buildCard();
  QCoro::Task<void> _openTelegram();

  LinkOpener* _opener;
  bool _wide = false;
  QWidget* _content = nullptr;
};

}  // namespace vesk

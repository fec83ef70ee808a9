#pragma once

#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>

#include "app/widgets/vesk_accessible.h"

namespace vesk {

class VeskShadowEffect;

// The transient message bar: floats above the bottom edge of the window (radius 10, elevation 4) in the
// inverse surface colours. Messages queue per window; each stays for its own duration. For assistive
// technology an alert named by the message, read out as it appears.
class VeskMessageBar : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDefaultDuration{4000};

  // Shows `text` at the bottom of `context`'s window, after the messages already queued there.
  static VeskMessageBar* show(QWidget* context, const QString& text,
                              std::chrono::milliseconds duration = kDefaultDuration);
  // The bar of `context`'s window, if one was created.
  static VeskMessageBar* of(QWidget* context);

  QString currentText() const { return _current.text; }
  std::chrono::milliseconds currentDuration() const { return _current.duration; }
  qsizetype queued() const { return _queue.size(); }
  // Ends the current message early and shows the next one.
  void hideCurrent();

  QSize sizeHint() const override;

  QAccessible::Role accessibleRole() const override { return QAccessible::AlertMessage; }
  QString accessibleFallbackName() const override { return _current.text; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Message {
    QString text;
    std::chrono::milliseconds duration{0};
  };

  explicit VeskMessageBar(QWidget* host);
  void _enqueue(Message message);
  void _showNext();
  void _place();

  QWidget* _host;
  Message _current;
  QList<Message> _queue;
  QTimer _timer;
  VeskShadowEffect* _shadow;
};

}  // namespace vesk

#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

#include <qcoro/qcorotask.h>

class QHBoxLayout;
class QVBoxLayout;

namespace vesk {

class LogTextView;
class VeskButton;
class VeskErrorBox;

// The connection journal for support: the diagnostic log's lines, live, in a selectable monospace view that
// follows the newest line while the user has not scrolled up; copy and save buttons; and on request the last
// lines of the core's own log (masked, with a warning that it names the sites visited). Copy and save take
// what the page shows. Meant to be pushed on the NavigationStack (its window title is the bar's title).
class JournalScreen : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCoreLogLines = 200;

  // Asks the user where to save; `suggested` is a full path. An empty answer means cancelled.
  using ChooseSavePath = std::function<QString(QWidget* parent, const QString& suggested)>;

  struct Options {
    // The cores' output file. When empty, the host is asked first (VpnService::coreLog: where it keeps the
    // log in a folder of its own), then VpnService::singboxLogPath() is read.
    QString coreLogPath;
    // The system's save dialog when empty.
    ChooseSavePath chooseSavePath;
  };

  explicit JournalScreen(Options options = {}, QWidget* parent = nullptr);

  // "veskvpn-log-2026-12-16.txt"
  static QString suggestedFileName(QDate date);

  // The journal and, while shown, the core log under its heading: what copy and save take.
  QString text() const;
  bool coreLogShown() const { return _coreShown; }

  void copyAll();
  void saveToFile();
  // Shows the last kCoreLogLines lines of the core log, read afresh, or hides them.
  void setCoreLogShown(bool shown);

  LogTextView* journalView() const { return _journal; }
  LogTextView* coreView() const { return _core; }

 private:
  void _addCoreSection(QVBoxLayout* column);
  QHBoxLayout* _buildButtons();
  void _appendNewLines(int revision);
  void _loadCoreLog();
  QCoro::Task<void> _loadCoreLogFromHost();
  void _showCoreLog(QStringList lines);

  Options _options;
  bool _askHostForCoreLog = false;
  int _revision = 0;
  bool _coreShown = false;
  LogTextView* _journal;
  LogTextView* _core;
  QList<QWidget*> _coreSection;
  VeskErrorBox* _error;
  VeskButton* _coreToggle;
};

}  // namespace vesk

#pragma once

#include <QWidget>

#include "app/services/vpn_traffic_stats.h"

namespace vesk {

class ThemedLabel;

// The dashboard's live counters: a tinted box with the card shadow (painted inside the widget's margins), received on the left and sent on the
// right, split by a thin divider. Each half shows the packet count large and the byte count under it; in
// proxy mode (no packets) the byte count large; without figures a dash and why.
class TrafficStrip : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 16;
  static constexpr char16_t kSouthWestGlyph = 0xf1e5;
  static constexpr char16_t kNorthEastGlyph = 0xf1e1;

  explicit TrafficStrip(QWidget* parent = nullptr);

  void setStats(const VpnTrafficStats& stats);
  // Proxy mode: the core counts bytes only.
  void setBytesOnly(bool bytesOnly);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* _half(bool received);
  void _retheme();

  ThemedLabel* _receivedPackets = nullptr;
  ThemedLabel* _receivedBytes = nullptr;
  ThemedLabel* _sentPackets = nullptr;
  ThemedLabel* _sentBytes = nullptr;
  QWidget* _divider = nullptr;
  VpnTrafficStats _stats;
  bool _bytesOnly = false;
};

}  // namespace vesk

#include "app/widgets/vesk_tokens.h"

#include <QCache>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <vector>

#include "app/theme/app_theme.h"

namespace vesk {

namespace {

QColor argbAt(quint32 rgb, qreal opacity) {
  QColor c = QColor::fromRgba(rgb);
  c.setAlphaF(float(opacity));
  return c;
}

// Box sizes whose three passes approximate a Gaussian of `sigma`.
std::vector<int> boxesForGauss(qreal sigma) {
  const double ideal = std::sqrt(12.0 * sigma * sigma / 3 + 1);
  int wl = int(std::floor(ideal));
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const double mIdeal = (12 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9) / (-4.0 * wl - 4);
  const int m = int(std::lround(mIdeal));
  std::vector<int> sizes;
  for (int i = 0; i < 3; ++i) sizes.push_back(i < m ? wl : wu);
  return sizes;
}

// One running-sum box blur pass of radius r along rows (stride 1) or columns (stride = width).
void boxPass(const std::vector<float>& src, std::vector<float>& dst, int w, int h, int r, bool horizontal) {
  const int lines = horizontal ? h : w;
  const int len = horizontal ? w : h;
  const int step = horizontal ? 1 : w;
  const float scale = 1.0f / float(2 * r + 1);
  for (int line = 0; line < lines; ++line) {
    const int base = horizontal ? line * w : line;
    auto at = [&](int i) { return (i < 0 || i >= len) ? 0.0f : src[size_t(base + i * step)]; };
    float acc = 0;
    for (int i = -r; i <= r; ++i) acc += at(i);
    for (int i = 0; i < len; ++i) {
      dst[size_t(base + i * step)] = acc * scale;
      acc += at(i + r + 1) - at(i - r);
    }
  }
}

QImage blurredMask(QSize size, qreal radius, qreal spread, qreal sigma, int margin, qreal dpr) {
  const int w = int(std::ceil((size.width() + 2 * margin) * dpr));
  const int h = int(std::ceil((size.height() + 2 * margin) * dpr));
  QImage mask(w, h, QImage::Format_Alpha8);
  mask.fill(0);
  {
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(dpr, dpr);
    const QRectF box = QRectF(margin, margin, size.width(), size.height()).adjusted(-spread, -spread, spread, spread);
    QPainterPath path;
    const qreal r = std::max<qreal>(0, radius + spread);
    path.addRoundedRect(box, std::min(r, box.width() / 2), std::min(r, box.height() / 2));
    p.fillPath(path, Qt::black);
  }
  if (sigma > 0) {
    std::vector<float> a(size_t(w) * size_t(h)), b(a.size());
    for (int y = 0; y < h; ++y) {
      const uchar* line = mask.constScanLine(y);
      for (int x = 0; x < w; ++x) a[size_t(y * w + x)] = line[x];
    }
    for (int box : boxesForGauss(sigma * dpr)) {
      const int r = (box - 1) / 2;
      boxPass(a, b, w, h, r, true);
      boxPass(b, a, w, h, r, false);
    }
    for (int y = 0; y < h; ++y) {
      uchar* line = mask.scanLine(y);
      for (int x = 0; x < w; ++x) line[x] = uchar(std::clamp(std::lround(a[size_t(y * w + x)]), 0L, 255L));
    }
  }
  mask.setDevicePixelRatio(dpr);
  return mask;
}

QImage tinted(const QImage& mask, const QColor& color) {
  QImage out(mask.size(), QImage::Format_ARGB32_Premultiplied);
  out.setDevicePixelRatio(mask.devicePixelRatio());
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.drawImage(QPoint(0, 0), mask);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(QRect(QPoint(0, 0), mask.size() / mask.devicePixelRatio() + QSize(1, 1)), color);
  return out;
}

}  // namespace

QList<VeskShadow> VeskTokens::cardShadowLight() {
  return {{argbAt(0xFF1E1B4B, 0.06), {0, 12}, 32, 0}, {argbAt(0xFF000000, 0.03), {0, 2}, 8, 0}};
}

QList<VeskShadow> VeskTokens::cardShadowDark() { return {{argbAt(0xFF000000, 0.35), {0, 10}, 24, 0}}; }

QColor VeskTokens::secondaryText(const VeskTheme& theme) {
  return withOpacity(theme.colors.onSurfaceVariant, kSecondaryTextOpacity);
}

QColor VeskTokens::secondary(const VeskTheme& theme) {
  return theme.colors.secondary;
}

QColor VeskTokens::focusRing(const VeskTheme& theme) { return theme.colors.primary; }

QLinearGradient VeskTokens::brandGradient(const QRectF& box) {
  QLinearGradient g(box.topLeft(), box.bottomRight());
  g.setColorAt(0, QColor::fromRgba(0xFF4F46E5));
  g.setColorAt(1, QColor::fromRgba(0xFF7C3AED));
  g.setSpread(QGradient::PadSpread);
  return g;
}

QMarginsF VeskTokens::shadowExtent(const QList<VeskShadow>& shadows) {
  QMarginsF m;
  for (const auto& s : shadows) {
    const qreal reach = 3 * sigmaForRadius(s.blurRadius) + s.spread;
    m.setLeft(std::max(m.left(), reach - s.offset.x()));
    m.setRight(std::max(m.right(), reach + s.offset.x()));
    m.setTop(std::max(m.top(), reach - s.offset.y()));
    m.setBottom(std::max(m.bottom(), reach + s.offset.y()));
  }
  return m;
}

void VeskTokens::paintShadows(QPainter& painter, const QRectF& box, qreal radius, const QList<VeskShadow>& shadows) {
  static QCache<QString, QImage> cache(200);
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QSize size = box.size().toSize();
  if (size.isEmpty()) return;
  for (const auto& s : shadows) {
    if (s.color.alpha() == 0) continue;
    const qreal sigma = sigmaForRadius(s.blurRadius);
    const int margin = int(std::ceil(3 * sigma + std::max<qreal>(0, s.spread))) + 1;
    const QString key = QStringLiteral("%1x%2 r%3 s%4 b%5 d%6 c%7")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(radius)
                            .arg(s.spread)
                            .arg(s.blurRadius)
                            .arg(dpr)
                            .arg(s.color.rgba(), 0, 16);
    QImage* image = cache.object(key);
    if (!image) {
      image = new QImage(tinted(blurredMask(size, radius, s.spread, sigma, margin, dpr), s.color));
      cache.insert(key, image);
    }
    painter.drawImage(box.topLeft() + s.offset - QPointF(margin, margin), *image);
  }
}

}  // namespace vesk

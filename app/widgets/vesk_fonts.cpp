#include "app/widgets/vesk_fonts.h"

#include <QDir>
#include <QFontDatabase>
#include <QResource>
#include <QStringList>

// Resources of a static library must be initialised by name from code that is linked in.
static void initFontResources() { Q_INIT_RESOURCE(vesk_fonts); }

namespace vesk {

void VeskFonts::ensureLoaded() {
  static const bool loaded = [] {
    initFontResources();
    const QDir dir(QStringLiteral(":/vesk/fonts"));
    for (const QString& name : dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files)) {
      // Uncompressed resources are read where they lie (the library is never unloaded); no copy on the heap.
      const QResource resource(dir.filePath(name));
      const QByteArray data = resource.compressionAlgorithm() == QResource::NoCompression
                                  ? QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                                            static_cast<qsizetype>(resource.size()))
                                  : resource.uncompressedData();
      if (QFontDatabase::addApplicationFontFromData(data) < 0) {
        qWarning("VeskFonts: could not load %s", qPrintable(name));
      }
    }
    return true;
  }();
  (void)loaded;
}

bool VeskFonts::hasFamily(const QString& family) {
  ensureLoaded();
  return QFontDatabase::families().contains(family);
}

QFont VeskFonts::font(qreal pixelSize, int weight, qreal letterSpacing) {
  static const QStringList families = [] {
    ensureLoaded();
    QStringList list{QString::fromLatin1(kTextFamily), QString::fromLatin1(kCyrillicFamily)};
    const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    if (!system.isEmpty() && !list.contains(system)) list << system;
    list << QStringLiteral("DejaVu Sans") << QStringLiteral("sans-serif");
    return list;
  }();
  QFont f;
  f.setFamilies(families);
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(qMax(1, qRound(pixelSize)));
  f.setWeight(QFont::Weight(qBound(100, weight, 900)));
  if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

QFont VeskFonts::font(const TextStyle& style) { return font(style.size, style.weight, style.letterSpacing); }

QFont VeskFonts::iconFont(qreal pixelSize) {
  ensureLoaded();
  QFont f(QString::fromLatin1(kIconFamily));
  f.setPixelSize(qMax(1, qRound(pixelSize)));
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

}  // namespace vesk

#include "app/services/direct_domain_list.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QUrl>
#include <algorithm>

namespace vesk {

namespace {
// Refusal reasons, translated when a refusal is made.
constexpr char kEmpty[] = QT_TRANSLATE_NOOP("DirectDomainList", "Введите адрес сайта");
constexpr char kSpaces[] = QT_TRANSLATE_NOOP("DirectDomainList", "В адресе не должно быть пробелов");
constexpr char kScheme[] = QT_TRANSLATE_NOOP("DirectDomainList", "Только имя сайта, без «https://»");
constexpr char kPath[] = QT_TRANSLATE_NOOP("DirectDomainList", "Только имя сайта, без пути после «/»");
constexpr char kPort[] = QT_TRANSLATE_NOOP("DirectDomainList", "Только имя сайта, без порта");
constexpr char kAddress[] = QT_TRANSLATE_NOOP("DirectDomainList", "IP-адреса не подходят, нужно имя сайта");
constexpr char kBareWildcard[] =
    QT_TRANSLATE_NOOP("DirectDomainList", "После «*.» нужен домен: *.bank.example");
constexpr char kWildcardPlace[] =
    QT_TRANSLATE_NOOP("DirectDomainList", "«*» ставится только в начале: *.bank.example");
constexpr char kEmptyLabel[] = QT_TRANSLATE_NOOP("DirectDomainList", "Лишняя точка: в адресе пустая часть");
constexpr char kLongLabel[] = QT_TRANSLATE_NOOP("DirectDomainList", "Часть адреса длиннее 63 символов");
constexpr char kLongName[] = QT_TRANSLATE_NOOP("DirectDomainList", "Адрес длиннее 253 символов");
constexpr char kCharacters[] =
    QT_TRANSLATE_NOOP("DirectDomainList", "Допустимы только буквы, цифры, дефис и точка");
constexpr char kDuplicate[] = QT_TRANSLATE_NOOP("DirectDomainList", "Этот адрес уже в списке");
constexpr char kTooMany[] = QT_TRANSLATE_NOOP("DirectDomainList", "Не больше 500 адресов");

QString translated(const char* source) { return QCoreApplication::translate("DirectDomainList", source); }

const QString kWildcardPrefix = QStringLiteral("*.");
constexpr qsizetype kMaxLabel = 63;
constexpr qsizetype kMaxName = 253;

bool isAscii(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// A label of letters, digits and hyphens that neither starts nor ends with a hyphen.
bool isLdhLabel(const QString& label) {
  if (label.isEmpty() || label.startsWith(u'-') || label.endsWith(u'-')) return false;
  return std::all_of(label.begin(), label.end(), [](QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
  });
}

DirectDomainList::Checked refused(const char* reason) {
  return {QString(), translated(reason)};
}
}  // namespace

DirectDomainList::Checked DirectDomainList::check(const QString& text) {
  const QString typed = text.trimmed().toLower();
  if (typed.isEmpty()) return refused(kEmpty);
  if (std::any_of(typed.begin(), typed.end(), [](QChar c) { return c.isSpace(); })) return refused(kSpaces);
  if (typed.contains(QStringLiteral("://"))) return refused(kScheme);
  if (typed.contains(u'/') || typed.contains(u'\\') || typed.contains(u'?') || typed.contains(u'#')) {
    return refused(kPath);
  }
  if (typed.contains(u':')) {
    // An IPv6 address, bare or in brackets, or a name with a port.
    if (typed.startsWith(u'[')) return refused(kAddress);
    return refused(QHostAddress(typed).protocol() == QAbstractSocket::IPv6Protocol ? kAddress : kPort);
  }

  QString name = typed;
  const bool wildcard = name.startsWith(kWildcardPrefix);
  if (wildcard) name.remove(0, kWildcardPrefix.size());
  if (name.isEmpty() || name == u"*") return refused(kBareWildcard);
  if (name.contains(u'*')) return refused(kWildcardPlace);

  QStringList ace;
  for (const QString& label : name.split(u'.')) {
    if (label.isEmpty()) return refused(kEmptyLabel);
    if (isAscii(label)) {
      if (label.size() > kMaxLabel) return refused(kLongLabel);
      if (!isLdhLabel(label)) return refused(kCharacters);
      ace.push_back(label);
      continue;
    }
    // Qt refuses a label whose ASCII form would be too long along with one of letters no name may hold.
    const QString encoded = QString::fromLatin1(QUrl::toAce(label));
    if (encoded.isEmpty() || encoded.contains(u'.') || !isLdhLabel(encoded)) return refused(kCharacters);
    ace.push_back(encoded);
  }
  const QString joined = ace.join(u'.');
  if (joined.size() > kMaxName) return refused(kLongName);
  // A last label of digits is an address ("10.0.0.1", "10.1"), never a site's name.
  const QString& last = ace.last();
  if (std::all_of(last.begin(), last.end(), [](QChar c) { return c.isDigit(); })) return refused(kAddress);
  return {wildcard ? kWildcardPrefix + joined : joined, QString()};
}

QString DirectDomainList::displayForm(const QString& entry) {
  const bool wildcard = entry.startsWith(kWildcardPrefix);
  const QString name = wildcard ? entry.mid(kWildcardPrefix.size()) : entry;
  // The user's own entry: no need to guard against look-alike letters.
  const QString shown = QUrl::fromAce(name.toLatin1(), QUrl::IgnoreIDNWhitelist);
  return (wildcard ? kWildcardPrefix : QString()) + (shown.isEmpty() ? name : shown);
}

std::optional<DirectDomainList> DirectDomainList::fromEntries(const QStringList& entries) {
  if (entries.size() > kMaxEntries) return std::nullopt;
  DirectDomainList list;
  for (const QString& entry : entries) {
    // Only what add() itself would have stored.
    const Checked checked = check(entry);
    if (!checked.refusal.isEmpty() || checked.entry != entry || list._entries.contains(entry))
      return std::nullopt;
    list._entries.push_back(entry);
  }
  return list;
}

std::optional<QString> DirectDomainList::add(const QString& text) {
  const Checked checked = check(text);
  if (!checked.refusal.isEmpty()) return checked.refusal;
  if (_entries.contains(checked.entry)) return translated(kDuplicate);
  if (_entries.size() >= kMaxEntries) return translated(kTooMany);
  _entries.push_back(checked.entry);
  return std::nullopt;
}

void DirectDomainList::removeAt(qsizetype index) {
  if (index >= 0 && index < _entries.size()) _entries.removeAt(index);
}

}  // namespace vesk

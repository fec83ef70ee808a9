#include "app/services/direct_domain_list.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

QString q(const char* text) {
  return QString::fromUtf8(text);
}

const QString kSpaces = q("В адресе не должно быть пробелов");
const QString kScheme = q("Только имя сайта, без «https://»");
const QString kPath = q("Только имя сайта, без пути после «/»");
const QString kPort = q("Только имя сайта, без порта");
const QString kAddress = q("IP-адреса не подходят, нужно имя сайта");
const QString kBareWildcard = q("После «*.» нужен домен: *.bank.example");
const QString kWildcardPlace = q("«*» ставится только в начале: *.bank.example");
const QString kEmptyLabel = q("Лишняя точка: в адресе пустая часть");
const QString kLongLabel = q("Часть адреса длиннее 63 символов");
const QString kLongName = q("Адрес длиннее 253 символов");
const QString kCharacters = q("Допустимы только буквы, цифры, дефис и точка");

TEST(DirectDomainListTest, AnEntryIsStoredInItsAsciiFormOrRefusedWithItsReason) {
  const QString label63(63, u'a');
  const QString name253 = QStringList{label63, label63, label63, QString(61, u'b')}.join(u'.');
  struct Case {
    QString typed;
    QString stored;   // empty when refused
    QString refusal;  // empty when stored
  };
  const Case cases[] = {
      {q("bank.example"), q("bank.example"), {}},
      {q("  Bank.Example \t"), q("bank.example"), {}},
      {q("госуслуги.рф"), q("xn--c1aapkosapc.xn--p1ai"), {}},
      {q("ГОСУСЛУГИ.РФ"), q("xn--c1aapkosapc.xn--p1ai"), {}},
      {q("*.bank.example"), q("*.bank.example"), {}},
      {q("*.рф"), q("*.xn--p1ai"), {}},
      {q("my-bank.example"), q("my-bank.example"), {}},
      {q("intranet"), q("intranet"), {}},
      {q("1bank.example"), q("1bank.example"), {}},
      {label63 + q(".example"), label63 + q(".example"), {}},
      {name253, name253, {}},
      {q(""), {}, q("Введите адрес сайта")},
      {q("   "), {}, q("Введите адрес сайта")},
      {q("bank example"), {}, kSpaces},
      {q("bank.\u00a0example"), {}, kSpaces},
      {q("https://bank.example"), {}, kScheme},
      {q("bank.example/login"), {}, kPath},
      {q("bank.example?x=1"), {}, kPath},
      {q("bank.example:443"), {}, kPort},
      {q("192.168.1.1"), {}, kAddress},
      {q("10.1"), {}, kAddress},
      {q("::1"), {}, kAddress},
      {q("2001:db8::1"), {}, kAddress},
      {q("[2001:db8::1]:443"), {}, kAddress},
      {q("*"), {}, kBareWildcard},
      {q("*."), {}, kBareWildcard},
      {q("*.*"), {}, kBareWildcard},
      {q("*bank.example"), {}, kWildcardPlace},
      {q("a.*.example"), {}, kWildcardPlace},
      {q("bank..example"), {}, kEmptyLabel},
      {q(".bank.example"), {}, kEmptyLabel},
      {q("bank.example."), {}, kEmptyLabel},
      {q("*..example"), {}, kEmptyLabel},
      {QString(64, u'a') + q(".example"), {}, kLongLabel},
      {name253 + q("b"), {}, kLongName},
      {q("bank_online.example"), {}, kCharacters},
      {q("bank!.example"), {}, kCharacters},
      {q("-bank.example"), {}, kCharacters},
      {q("bank-.example"), {}, kCharacters},
      {q("user@bank.example"), {}, kCharacters},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    const DirectDomainList::Checked checked = DirectDomainList::check(c.typed);
    EXPECT_EQ(checked.entry, c.stored);
    EXPECT_EQ(checked.refusal, c.refusal);
  }
}

TEST(DirectDomainListTest, AddKeepsEachNameOnceUpToTheLimitAndRemoveTakesOneOut) {
  DirectDomainList list;
  EXPECT_EQ(list.add(q("bank.example")), std::nullopt);
  EXPECT_EQ(list.add(q("*.bank.example")), std::nullopt);
  // The same name typed another way is a repeat.
  EXPECT_EQ(list.add(q(" BANK.example")), q("Этот адрес уже в списке"));
  EXPECT_EQ(list.add(q("госуслуги.рф")), std::nullopt);
  EXPECT_EQ(list.add(q("xn--c1aapkosapc.xn--p1ai")), q("Этот адрес уже в списке"));
  EXPECT_EQ(list.add(q("bank.example:80")), kPort);
  EXPECT_EQ(list.entries(),
            (QStringList{q("bank.example"), q("*.bank.example"), q("xn--c1aapkosapc.xn--p1ai")}));

  list.removeAt(0);
  list.removeAt(7);  // out of range: nothing
  EXPECT_EQ(list.entries(), (QStringList{q("*.bank.example"), q("xn--c1aapkosapc.xn--p1ai")}));

  while (list.size() < DirectDomainList::kMaxEntries) {
    ASSERT_EQ(list.add(QStringLiteral("site%1.example").arg(list.size())), std::nullopt);
  }
  EXPECT_EQ(list.add(q("one-more.example")), q("Не больше 500 адресов"));
  EXPECT_EQ(list.size(), 500);
}

TEST(DirectDomainListTest, AStoredListIsTakenWholeOnlyWhenEveryEntryIsInStoredForm) {
  EXPECT_EQ(DirectDomainList::fromEntries({q("bank.example"), q("*.xn--p1ai")})->entries(),
            (QStringList{q("bank.example"), q("*.xn--p1ai")}));
  EXPECT_TRUE(DirectDomainList::fromEntries({})->entries().isEmpty());
  const QStringList refused[] = {
      {q("bank.example"), q("*")},             // would send every name direct
      {q("bank.example"), q("")},              // ditto
      {q("Bank.example")},                     // not the stored form
      {q("госуслуги.рф")},                     // not ASCII
      {q("bank.example"), q("bank.example")},  // a repeat
  };
  for (const QStringList& entries : refused) {
    EXPECT_EQ(DirectDomainList::fromEntries(entries), std::nullopt) << entries.join(u',').toStdString();
  }
  QStringList tooMany;
  for (int i = 0; i <= DirectDomainList::kMaxEntries; ++i)
    tooMany.push_back(QStringLiteral("s%1.example").arg(i));
  EXPECT_EQ(DirectDomainList::fromEntries(tooMany), std::nullopt);
}

TEST(DirectDomainListTest, EntriesReadInTheirOwnLetters) {
  EXPECT_EQ(DirectDomainList::displayForm(q("xn--c1aapkosapc.xn--p1ai")), q("госуслуги.рф"));
  EXPECT_EQ(DirectDomainList::displayForm(q("*.xn--p1ai")), q("*.рф"));
  EXPECT_EQ(DirectDomainList::displayForm(q("bank.example")), q("bank.example"));
}

}  // namespace
}  // namespace vesk

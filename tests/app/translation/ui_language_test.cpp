/*
 * Checks the choice of the interface language from the setting through to the texts shown. The
 * first two tests cover how a stored or default LanguageChoice and the system locale resolve to a
 * UiLanguage, and how LanguagePreference keeps the choice in an ini file. The last one parses the
 * .ts sources into Message records and compares them with what QCoreApplication::translate returns
 * after installUiLanguage. The installed language is global to the process, so that test goes to
 * English first and then back to Russian.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "app/foundation/language_choice.h"
#include "app/foundation/ui_language.h"

namespace vesk {
namespace {

// Under system the language of the locale decides and its country does not: Russian in Kazakhstan
// still gives Russian, while Ukrainian and the C locale fall to English. The last two rows set an
// explicit choice against an opposing locale, and the choice wins.
TEST(LanguageChoiceTest, TheSystemLocaleDecidesOnlyWhileFollowingIt) {
  const struct {
    LanguageChoice choice;
    QLocale system;
    UiLanguage expected;
  } cases[] = {
      {LanguageChoice::system, QLocale(QLocale::Russian, QLocale::Russia), UiLanguage::russian},
      {LanguageChoice::system, QLocale(QLocale::Russian, QLocale::Kazakhstan), UiLanguage::russian},
      {LanguageChoice::system, QLocale(QLocale::English, QLocale::UnitedStates), UiLanguage::english},
      {LanguageChoice::system, QLocale(QLocale::Ukrainian, QLocale::Ukraine), UiLanguage::english},
      {LanguageChoice::system, QLocale::c(), UiLanguage::english},
      {LanguageChoice::russian, QLocale(QLocale::German, QLocale::Germany), UiLanguage::russian},
      {LanguageChoice::english, QLocale(QLocale::Russian, QLocale::Russia), UiLanguage::english},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveUiLanguage(c.choice, c.system), c.expected)
        << int(c.choice) << " on " << c.system.name().toStdString();
  }
}

TEST(LanguageChoiceTest, TheStoredChoiceRoundTripsAndAnythingElseFollowsTheSystem) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("settings.ini"));
  LanguagePreference preference(file);
  // Nothing has been stored yet, so an absent key reads as system.
  EXPECT_EQ(preference.choice(), LanguageChoice::system);
  for (const LanguageChoice choice : {LanguageChoice::english, LanguageChoice::russian, LanguageChoice::system}) {
    preference.setChoice(choice);
    // A second object on the same path does the reading, so the choice must have gone through the
    // settings and not just through a member of preference.
    EXPECT_EQ(LanguagePreference(file).choice(), choice);
  }
  // Matching is exact: wrong case, an unlisted language, an empty string and a number all count as
  // no choice.
  for (const char* stored : {"EN", "de", "", "1"}) {
    // The temporary QSettings is destroyed at the end of this statement, which writes the value
    // out before the next line reads it.
    QSettings(file, QSettings::IniFormat).setValue(QLatin1String(LanguagePreference::kKey), QString::fromLatin1(stored));
    EXPECT_EQ(LanguagePreference(file).choice(), LanguageChoice::system) << stored;
  }
}

struct Message {
  QString context;
  QString source;
  QString translation;
  bool numerus = false;
};

// The messages of the translation sources in the tree.
std::vector<Message> sourceMessages() {
  std::vector<Message> messages;
  for (const QFileInfo& ts : QDir(QStringLiteral(VESK_TRANSLATIONS_DIR)).entryInfoList({QStringLiteral("*_en.ts")})) {
    QFile file(ts.filePath());
    // A file that can't be opened is skipped silently; the size check in the test is what notices
    // a list left too short.
    if (!file.open(QIODevice::ReadOnly)) continue;
    QXmlStreamReader xml(&file);
    QString context;
    Message message;
    while (!xml.atEnd()) {
      // False here also means that an end tag was reached, so the loop goes on until atEnd and
      // climbs out of each finished element.
      if (!xml.readNextStartElement()) continue;
      // The name comes ahead of the messages in its context and is copied into each of them until
      // the next name replaces it.
      if (xml.name() == QLatin1String("name")) context = xml.readElementText();
      else if (xml.name() == QLatin1String("message")) message = {context, {}, {}, xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes")};
      else if (xml.name() == QLatin1String("source")) message.source = xml.readElementText();
      else if (xml.name() == QLatin1String("translation")) {
        // The default mode raises an error on a child element and would stop the parse; this one
        // takes in the text of nested elements too.
        message.translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        // Forms by count are checked where they are used.
        if (!message.numerus) messages.push_back(message);
      }
    }
  }
  return messages;
}

// The compiled translation in the resources is the one of the sources: English gives each translation, and
// going back to Russian gives each source text again.
TEST(UiLanguageTest, EnglishGivesEveryTranslationOfTheSourcesAndRussianTheTextsOfTheCode) {
  const std::vector<Message> messages = sourceMessages();
  // With a wrong directory the list would be empty and both loops below would pass without
  // checking anything.
  ASSERT_GT(messages.size(), 100u);
  ASSERT_TRUE(installUiLanguage(UiLanguage::english));
  EXPECT_EQ(uiLanguage(), UiLanguage::english);
  EXPECT_EQ(uiLocale().language(), QLocale::English);
  for (const Message& m : messages) {
    EXPECT_FALSE(m.translation.isEmpty()) << m.context.toStdString() << ": " << m.source.toStdString();
    EXPECT_EQ(QCoreApplication::translate(m.context.toUtf8(), m.source.toUtf8()), m.translation)
        << m.context.toStdString() << ": " << m.source.toStdString();
  }
  ASSERT_TRUE(installUiLanguage(UiLanguage::russian));
  EXPECT_EQ(uiLanguage(), UiLanguage::russian);
  EXPECT_EQ(uiLocale().language(), QLocale::Russian);
  for (const Message& m : messages) {
    // The source texts are themselves Russian, so with no translation in effect translate hands
    // back its own argument.
    EXPECT_EQ(QCoreApplication::translate(m.context.toUtf8(), m.source.toUtf8()), m.source) << m.source.toStdString();
  }
}

}  // namespace
}  // namespace vesk

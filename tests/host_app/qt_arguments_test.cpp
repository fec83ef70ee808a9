// What QApplication is built from: in a release build none of Qt's own options, which could make an
// elevated host load a library from any folder, reaches it; the program name always does.
#include "host/qt_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::host {
namespace {

std::vector<std::string> Texts(const std::vector<char*>& argv) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) texts.emplace_back(argv[i]);
  return texts;
}

TEST(QtArgumentsTest, WhenDroppedOnlyTheProgramNameReachesQApplication) {
  const std::vector<std::vector<std::string>> commandLines = {
      {"veskvpn_app", "-platformpluginpath", "C:\\Users\\Public\\plugins"},
      {"veskvpn_app", "-plugin", "evil"},
      {"veskvpn_app", "-platform", "windows:fontengine=freetype"},
      {"veskvpn_app", "-platformtheme", "evil"},
      {"veskvpn_app", "-style", "evil", "-stylesheet", "x.qss"},
      {"veskvpn_app", "--autostart", "-platformpluginpath=C:\\x", "--platformpluginpath", "x"},
      {"veskvpn_app"},
  };
  for (std::vector<std::string> line : commandLines) {
    SCOPED_TRACE(line.size() > 1 ? line[1] : line[0]);
    std::vector<char*> argv;
    for (std::string& argument : line) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const std::vector<char*> dropped = QApplicationArguments(int(line.size()), argv.data(), QtCommandLineOptions::Dropped);
    EXPECT_EQ(Texts(dropped), std::vector<std::string>{"veskvpn_app"});
    EXPECT_EQ(dropped.back(), nullptr);

    // A debug build keeps them for developers.
    const std::vector<char*> passed = QApplicationArguments(int(line.size()), argv.data(), QtCommandLineOptions::Passed);
    EXPECT_EQ(Texts(passed), line);
    EXPECT_EQ(passed.back(), nullptr);
  }
}

TEST(QtArgumentsTest, AnEmptyCommandLineGivesAnEmptyList) {
  char* argv[] = {nullptr};
  EXPECT_EQ(QApplicationArguments(0, argv, QtCommandLineOptions::Dropped), std::vector<char*>{nullptr});
}

}  // namespace
}  // namespace vesk::host

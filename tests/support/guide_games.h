#pragma once

// The whole-game examples of the guide's documents, as an author would copy
// them: every fenced block whose opening line names a file ("```lua
// hello/scripts/main.lua") is one of a game's files; blocks marked "```sh
// pack" and "```sh run" are its qhpack commands, "```text output" the lines
// it prints and "```sh input" a command playing the player. A document may
// hold several games, one a top folder. Header-only (the guide test, the
// watch benchmark).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qh::test {

struct GuideGame {
  std::string folder;                                      // the top folder of its files
  std::vector<std::pair<std::string, std::string>> files;  // path, text
  std::vector<std::string> output;                         // lines to find in order
  std::vector<std::string> packArguments;                  // empty: the default
  std::vector<std::string> runArguments;                   // a qhpack --run command's
  std::string input;                                       // a command playing the player
};

// The games of one document; a block's info string is "LANGUAGE PATH".
inline std::vector<GuideGame> readGuideGames(const std::filesystem::path& document) {
  std::vector<GuideGame> games;
  std::ifstream file(document);
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("```", 0) != 0) continue;
    std::istringstream info(line.substr(3));
    std::string language, path;
    info >> language >> path;
    std::string text;
    while (std::getline(file, line) && line.rfind("```", 0) != 0) text += line + "\n";
    if (path.empty()) continue;
    const std::size_t slash = path.find('/');
    const std::string top = slash == std::string::npos ? "" : path.substr(0, slash);
    if (games.empty() || (!top.empty() && top != games.back().folder)) games.emplace_back();
    GuideGame& game = games.back();
    if (!top.empty()) game.folder = top;
    if (path == "pack" || path == "run") {
      std::istringstream words(text.substr(0, text.find('\n')));
      std::string word;
      words >> word;  // "qhpack"
      while (words >> word)
        (path == "pack" ? game.packArguments : game.runArguments).push_back(word);
    } else if (path == "output") {
      std::istringstream lines(text);
      for (std::string shown; std::getline(lines, shown);) game.output.push_back(shown);
    } else if (path == "input") {
      game.input = text.substr(0, text.find('\n'));
    } else {
      game.files.emplace_back(path, text);
    }
  }
  return games;
}

}  // namespace qh::test

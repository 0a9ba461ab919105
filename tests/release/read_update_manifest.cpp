// Reads an update manifest with the program's own parser and prints the outcome against a
// current version, one fact a line: "latest"; "newer", the version and the download address;
// or "failed" and the error.
//
//   read_update_manifest FILE CURRENT_VERSION
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "core/net/update_check.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: read_update_manifest FILE CURRENT_VERSION\n", stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "read_update_manifest: cannot open %s\n", argv[1]);
    return 2;
  }
  const std::string body{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const md::UpdateOutcome outcome = md::evaluate_manifest(body, argv[2]);
  switch (outcome.kind) {
    case md::UpdateOutcome::Kind::Latest:
      std::printf("latest\n");
      break;
    case md::UpdateOutcome::Kind::Newer:
      std::printf("newer\n%s\n%s\n", outcome.version.c_str(), outcome.download_url.c_str());
      break;
    case md::UpdateOutcome::Kind::Failed:
      std::printf("failed\n%s\n", outcome.error.c_str());
      break;
  }
  return 0;
}

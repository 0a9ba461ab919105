// Reads an update manifest with the program's own parser and prints the outcome against a
// current version, one fact a line: "latest"; "newer", the version and the download address;
// or "failed" and the error.
//
//   read_update_manifest FILE CURRENT_VERSION
#include <cstdio>
#include <string>

#include "core/net/update_check.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: read_update_manifest FILE CURRENT_VERSION\n", stderr);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "read_update_manifest: cannot open %s\n", argv[1]);
    return 2;
  }
  std::string body;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) body.append(buffer, n);
  std::fclose(file);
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

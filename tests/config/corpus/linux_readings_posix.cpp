// Reads the generated corpus through our profile reader and writes the
// readings, one line per file, for the Windows build to compare with the
// system's reader.

#include <fstream>
#include <iostream>

#include "config/corpus/ini_corpus.h"
#include "config/corpus/readings.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  using namespace scrivlet::test_support;
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " READINGS-FILE [SEED MUTANTS]\n";
    return 2;
  }
  const std::vector<CorpusFile> corpus = CorpusFromArguments(argc, argv);
  TempDir dir;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    WriteReadings(out, Fingerprint(corpus[i].bytes),
                  ReadCorpusFile(dir.path(), i, corpus[i].bytes));
  }
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  std::cout << corpus.size() << " settings files read\n";
  return 0;
}

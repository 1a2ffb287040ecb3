// Build tool: packs the page's build output into a C++ source file holding
// the asset table (brotli streams keyed by "/path", byte-equal files sharing
// one stream, laid out as a perfect hash) and the script digests that the
// shell adds to the content security policy.
//
//   page_packer <page build folder> <output .cpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "packed_page.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + p.string());
  return s.str();
}

std::string media_type(const fs::path& p) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},     {".json", "application/json"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},   {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},  {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},     {".otf", "font/otf"},          {".woff", "font/woff"},
      {".woff2", "font/woff2"}, {".txt", "text/plain"},        {".wasm", "application/wasm"},
  };
  auto it = types.find(p.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string sha256_source(std::string_view bytes) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, md, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Digests of the inline script elements of a document (those without src).
std::vector<std::string> inline_script_digests(const std::string& html) {
  std::vector<std::string> out;
  const std::string text = lower(html);
  std::size_t at = 0;
  while ((at = text.find("<script", at)) != std::string::npos) {
    std::size_t tag_end = text.find('>', at);
    if (tag_end == std::string::npos) break;
    std::string tag = text.substr(at, tag_end - at);
    std::size_t close = text.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = tag.find(" src=") != std::string::npos ||
                   tag.find("\tsrc=") != std::string::npos ||
                   tag.find("\nsrc=") != std::string::npos;
    if (!has_src)
      out.push_back(sha256_source(std::string_view(html).substr(tag_end + 1, close - tag_end - 1)));
    at = close;
  }
  return out;
}

std::string compress(const std::string& bytes, BrotliEncoderMode mode) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct File {
  std::string key;
  std::string type;
  std::size_t blob = 0;
  std::size_t raw_size = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: page_packer <page build folder> <output .cpp>\n";
    return 2;
  }
  try {
    const fs::path root = argv[1];
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) paths.push_back(e.path());
    }
    std::sort(paths.begin(), paths.end());
    if (std::none_of(paths.begin(), paths.end(),
                     [&](const fs::path& p) { return p == root / "index.html"; })) {
      throw std::runtime_error("the page build has no index.html");
    }

    std::vector<File> files;
    std::vector<std::string> blobs;              // compressed
    std::map<std::string, std::size_t> blob_of;  // raw bytes -> blob index
    std::vector<std::string> script_digests;
    std::map<std::string, std::vector<std::string>> documents;
    for (const auto& p : paths) {
      std::string bytes = read_file(p);
      File f;
      // Appended rather than "/" + ...: g++ 12 warns falsely (-Wrestrict) on the latter.
      f.key = "/";
      f.key += fs::relative(p, root).generic_string();
      f.type = media_type(p);
      f.raw_size = bytes.size();
      if (f.type == "text/javascript") script_digests.push_back(sha256_source(bytes));
      if (f.type == "text/html") documents[f.key] = inline_script_digests(bytes);
      auto [it, fresh] = blob_of.try_emplace(bytes, blobs.size());
      if (fresh) {
        bool text = f.type.starts_with("text/") || f.type == "application/json";
        bool font = f.type.starts_with("font/");
        blobs.push_back(compress(
            bytes, text ? BROTLI_MODE_TEXT : (font ? BROTLI_MODE_FONT : BROTLI_MODE_GENERIC)));
      }
      f.blob = it->second;
      files.push_back(std::move(f));
    }

    std::size_t slots = 1;
    while (slots < files.size() * 2) slots *= 2;
    std::uint64_t seed = 0;
    for (;; ++seed) {
      std::set<std::size_t> used;
      bool clash = false;
      for (const auto& f : files) {
        if (!used.insert(brevanto::page::slot_hash(seed, f.key) % slots).second) {
          clash = true;
          break;
        }
      }
      if (!clash) break;
      if (seed > 10'000'000) throw std::runtime_error("no perfect hash seed found");
    }

    std::ostringstream out;
    out << "// Generated by page_packer from the page's build output. Do not edit.\n"
        << "#include \"packed_page.hpp\"\n\nnamespace brevanto::page {\nnamespace {\n\n";
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      out << "const unsigned char kBlob" << i << "[] = {";
      for (std::size_t j = 0; j < blobs[i].size(); ++j) {
        if (j % 24 == 0) out << "\n";
        out << static_cast<unsigned>(static_cast<unsigned char>(blobs[i][j])) << ",";
      }
      out << "\n};\n";
    }
    out << "\nconstexpr std::string_view kScriptDigests[] = {\n";
    for (const auto& d : script_digests) out << "    " << cpp_string(d) << ",\n";
    if (script_digests.empty()) out << "    \"\",\n";
    out << "};\n";
    std::size_t doc_index = 0;
    for (const auto& [key, digests] : documents) {
      if (digests.empty()) continue;
      out << "constexpr std::string_view kDocument" << doc_index++ << "[] = {\n";
      for (const auto& d : digests) out << "    " << cpp_string(d) << ",\n";
      out << "};\n";
    }
    out << "\nconst Asset kSlots[" << slots << "] = {\n";
    std::vector<const File*> by_slot(slots, nullptr);
    for (const auto& f : files) by_slot[brevanto::page::slot_hash(seed, f.key) % slots] = &f;
    for (const File* f : by_slot) {
      if (f == nullptr) {
        out << "    {},\n";
        continue;
      }
      out << "    {" << cpp_string(f->key) << ", " << cpp_string(f->type) << ", kBlob" << f->blob
          << ", " << blobs[f->blob].size() << ", " << f->raw_size << "},\n";
    }
    out << "};\n\nconst DocumentDigests kDocuments[] = {\n";
    doc_index = 0;
    for (const auto& [key, digests] : documents) {
      if (digests.empty()) {
        out << "    {" << cpp_string(key) << ", {}},\n";
      } else {
        out << "    {" << cpp_string(key) << ", kDocument" << doc_index++ << "},\n";
      }
    }
    out << "};\n\nconst Table kTable{kSlots, " << seed
        << "ull, std::span<const std::string_view>(kScriptDigests, " << script_digests.size()
        << "), kDocuments};\n\n}  // namespace\n\n"
        << "const Table& packed() { return kTable; }\n\n}  // namespace brevanto::page\n";

    const fs::path target = argv[2];
    std::string text = out.str();
    if (fs::exists(target) && read_file(target) == text) return 0;
    fs::create_directories(target.parent_path());
    fs::path tmp = target;
    tmp += ".tmp";
    {
      std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
      o << text;
      o.flush();
      if (!o) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, target);
  } catch (const std::exception& e) {
    std::cerr << "page_packer: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

// zfloor: the floor under the PDF renderer's time. A PDF of ours holds little
// more than zlib streams (page contents and image samples, level 9), so no
// renderer of it can be faster than compressing exactly these samples once.
//
//   zfloor extract IN.pdf SAMPLES   inflates every stream of IN.pdf and writes
//                                   the raw samples to SAMPLES (untimed step)
//   zfloor deflate SAMPLES OUT      reads SAMPLES, compresses each sample at
//                                   level 9 in one thread like the PDF writer,
//                                   writes the streams to OUT and prints the
//                                   counts and the compression time alone
//                                   (CPU and wall)
//
// SAMPLES is a sequence of records: 4 bytes little-endian length, then the
// bytes. The whole "deflate" process (read, compress, write) is what the
// comparison script times as the floor.
#include <time.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string Inflate(const std::string& in) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw std::runtime_error("inflateInit failed");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      throw std::runtime_error("inflate failed");
    }
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  return out;
}

// The same settings as the PDF writer: level 9, 15-bit window, memory level 8.
std::string Deflate(const std::string& data) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

int Extract(const std::string& pdfPath, const std::string& samplesPath) {
  const std::string pdf = ReadFile(pdfPath);
  std::string samples;
  std::size_t count = 0, raw = 0;
  const std::string open = "stream\r\n", close = "endstream";
  for (std::size_t at = pdf.find(open); at != std::string::npos; at = pdf.find(open, at)) {
    if (at >= 3 && pdf.compare(at - 3, 3, "end") == 0) {  // "endstream\r\n"
      at += open.size();
      continue;
    }
    const std::size_t begin = at + open.size();
    const std::size_t end = pdf.find(close, begin);
    if (end == std::string::npos) throw std::runtime_error("stream without end");
    // Inflation stops at the end of the zlib stream, so a line end before
    // "endstream" does no harm and no byte of the data is cut off.
    const std::string data = Inflate(pdf.substr(begin, end - begin));
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) samples += static_cast<char>((n >> (8 * i)) & 0xFF);
    samples += data;
    ++count;
    raw += data.size();
    at = end + close.size();
  }
  WriteFile(samplesPath, samples);
  std::cout << count << " streams, " << raw << " bytes of samples\n";
  return 0;
}

// Streams the records: one sample in memory at a time, like the writer,
// which holds one page or one image while it compresses it.
int DeflateAll(const std::string& samplesPath, const std::string& outPath) {
  std::ifstream in(samplesPath, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + samplesPath);
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + outPath);
  std::size_t count = 0, bytesIn = 0, bytesOut = 0;
  double cpu = 0, wall = 0;
  std::string sample;
  unsigned char len[4];
  while (in.read(reinterpret_cast<char*>(len), 4)) {
    const std::uint32_t n = len[0] | len[1] << 8 | len[2] << 16 | static_cast<std::uint32_t>(len[3]) << 24;
    sample.resize(n);
    if (!in.read(sample.data(), n)) throw std::runtime_error("cut-off sample in " + samplesPath);
    const double c0 = CpuSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    const std::string z = Deflate(sample);
    cpu += CpuSeconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    out.write(z.data(), static_cast<std::streamsize>(z.size()));
    ++count;
    bytesIn += n;
    bytesOut += z.size();
  }
  if (!out) throw std::runtime_error("cannot write " + outPath);
  std::cout << count << " streams, " << bytesIn << " bytes in, " << bytesOut << " bytes out, compressing: " << cpu
            << " s CPU, " << wall << " s wall\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "extract") return Extract(args[1], args[2]);
    if (args.size() == 3 && args[0] == "deflate") return DeflateAll(args[1], args[2]);
    std::cerr << "usage: zfloor extract IN.pdf SAMPLES | zfloor deflate SAMPLES OUT\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "zfloor: " << e.what() << "\n";
    return 1;
  }
}

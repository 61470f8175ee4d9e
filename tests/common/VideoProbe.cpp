// Reading recorded files back through the ffmpeg tools.
#include "VideoProbe.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

std::string Quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string Run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The value of "key=value" on its own line of ffprobe's output.
std::string Field(const std::string& text, const std::string& key)
{
    const std::string lines = "\n" + text;
    const size_t at = lines.find("\n" + key + "=");
    if (at == std::string::npos)
        return "";
    const size_t begin = at + key.size() + 2;
    return lines.substr(begin, lines.find('\n', begin) - begin);
}

} // namespace

VideoFacts ProbeVideo(const std::string& path)
{
    const std::string text = Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                 "stream=codec_name,pix_fmt,width,height,avg_frame_rate,nb_read_frames "
                                 "-of default=noprint_wrappers=1 " + Quoted("file:" + path) + " 2>/dev/null");
    VideoFacts facts;
    facts.codec = Field(text, "codec_name");
    if (facts.codec.empty())
        return facts;
    facts.ok = true;
    facts.pixelFormat = Field(text, "pix_fmt");
    facts.frameRate = Field(text, "avg_frame_rate");
    facts.width = std::atoi(Field(text, "width").c_str());
    facts.height = std::atoi(Field(text, "height").c_str());
    const std::string frames = Field(text, "nb_read_frames");
    facts.frames = frames.empty() ? -1 : std::atoll(frames.c_str());
    return facts;
}

std::vector<uint8_t> DecodeVideo(const std::string& path, const char* pixelFormat)
{
    const std::string out = Run("ffmpeg -v error -i " + Quoted("file:" + path) + " -f rawvideo -pix_fmt " +
                                pixelFormat + " - 2>/dev/null");
    return std::vector<uint8_t>(out.begin(), out.end());
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0)
        return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

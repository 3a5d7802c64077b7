// The Audio kind: static or streamed payloads, bad entries, and the decoder
// and stream over archive entries.
#include <AL/al.h>
#include <gtest/gtest.h>
#include <opusfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/audio_data.h"
#include "tests/support/audio_test_support.h"

namespace qh {
namespace {

using test::AudioTest;

// Tests how a named sound becomes an AudioData payload and how its Opus data is read back. The
// fixture starts audio on top of the shared AudioTest setup; the tests then load an entry by name,
// with optional JSON parameters after it, and look at the payload's duration, format and AL
// buffer. A static payload holds all its samples in one AL buffer, while a streamed one has buffer
// 0 and is read through streams opened from its decoder. The later tests go below the payload, to
// those streams and to the callbacks over an archive entry.
class AudioKindTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    ASSERT_TRUE(startAudio(false));
  }
  static ALint bufferSize(const AudioData* data) {
    ALint size = 0;
    alGetBufferi(data->buffer, AL_SIZE, &size);
    return size;
  }
  // Decodes a whole stream of the payload's decoder in chunks.
  static std::vector<std::uint8_t> decodeAll(AudioData* data, std::size_t chunk = 65536) {
    // The caller owns the stream that open returns, hence the delete below. A null stream skips
    // the loop and gives an empty vector.
    OpusStream* stream = data->decoder->open({});
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> block(chunk);
    while (stream) {
      const std::uint64_t got = data->decoder->read(stream, block.data(), block.size());
      if (got == 0) break;
      // A read may fill only part of the block, so just the first got bytes are kept; the rest is
      // left over from earlier reads.
      bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    delete stream;
    return bytes;
  }
};

TEST_F(AudioKindTest, SizeAndTheStreamParameterChooseStaticOrStreamed) {
  struct Case {
    std::string name;
    bool streamed;
    ALint staticBytes;
    double duration;
  };
  // Static sizes are seconds × 48,000 frames × 2 bytes × channels. Ten seconds of stereo and
  // twenty of mono both come to 1,920,000 bytes and stay static, while twenty of stereo would be
  // 3,840,000 and is streamed: size decides, not duration. The stream parameter overrides this:
  // true and the string "true" mean streamed, and the other values here force static, even for a
  // sound that would stream by itself.
  const Case cases[] = {
      {"stereo_10s", false, 1'920'000, 10},
      {"stereo_20s", true, 0, 20},
      {"mono_20s", false, 1'920'000, 20},
      {"one_second_mono", false, 96'000, 1},
      {R"(short_mono{"stream":true})", true, 0, 0.3},
      {R"(short_mono{"stream":"true"})", true, 0, 0.3},
      {R"(stereo_20s{"stream":false})", false, 3'840'000, 20},
      {R"(stereo_20s{"stream":"yes"})", false, 3'840'000, 20},
      {R"(stereo_20s{"stream":1})", false, 3'840'000, 20},
      {R"(stereo_20s{"stream":null})", false, 3'840'000, 20},
      {R"(stereo_20s{"stream":[1]})", false, 3'840'000, 20},
      {R"(stereo_20s{"stream":{}})", false, 3'840'000, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioData* data = dataOf(loaded(c.name));
    ASSERT_NE(data, nullptr);
    EXPECT_DOUBLE_EQ(data->duration, c.duration);
    EXPECT_EQ(data->sampleRate, 48000u);
    EXPECT_EQ(data->buffer == 0, c.streamed);
    EXPECT_EQ(data->pcm == nullptr, c.streamed);
    if (!c.streamed) {
      EXPECT_EQ(bufferSize(data), c.staticBytes);
    }
    // The expected channel count comes from the start of the name, so a new stereo row must begin
    // with "stereo".
    const bool stereo = c.name.starts_with("stereo");
    EXPECT_EQ(data->format, stereo ? ALenum(AL_FORMAT_STEREO16) : ALenum(AL_FORMAT_MONO16));
  }
}

TEST_F(AudioKindTest, EntriesThatCannotBeOpenedGiveNoPayloadAndAWarning) {
  for (const char* name : {"not_opus", "empty", "cut_header", "no_such_sound"}) {
    SCOPED_TRACE(name);
    test::CapturedOutput output;
    Resource* resource = loaded(name);
    EXPECT_EQ(dataOf(resource), nullptr);
    // A failed open still ends as Loaded with a null payload, so users must test the payload and
    // not the state.
    EXPECT_EQ(test::stateOf(resource), ResourceState::Loaded);
    EXPECT_NE(output.text().find(std::string("WARNING: Could not open audio '") + name + "'"),
              std::string::npos)
        << output.text();
  }
}

TEST_F(AudioKindTest, ACutOrDamagedFileLoadsAndDecodesWhatItHolds) {
  AudioData* cut = dataOf(loaded("cut_middle"));
  ASSERT_NE(cut, nullptr);
  EXPECT_GT(cut->duration, 1.0);
  EXPECT_LT(cut->duration, 3.0);
  ASSERT_NE(cut->buffer, 0u);
  // Mono 16-bit sound at 48 kHz is 96,000 bytes per second; adding 0.5 makes the cast round to
  // nearest instead of cutting off.
  EXPECT_EQ(bufferSize(cut), static_cast<ALint>(cut->duration * 48000 * 2 + 0.5));

  // Past the zeroed pages opusfile reports holes; decoding steps over them
  // and goes on to the end, never past a block.
  AudioData* damaged = dataOf(loaded(R"(damaged{"stream":true})"));
  ASSERT_NE(damaged, nullptr);
  const std::vector<std::uint8_t> bytes = decodeAll(damaged, 4096);
  // The damage sits at the middle (2 s); a decoder that stopped at the
  // first hole would give less than that.
  EXPECT_GT(bytes.size(), 96'000u * 5 / 2);
  // Holes may lose samples but must not add any, so the stated duration is the upper limit.
  EXPECT_LE(bytes.size(), static_cast<std::size_t>(damaged->duration * 96'000 + 0.5));
}

TEST_F(AudioKindTest, AChainedMonoAndStereoFileIsStereoThroughout) {
  AudioData* data = dataOf(loaded("chained"));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->format, ALenum(AL_FORMAT_STEREO16));
  EXPECT_DOUBLE_EQ(data->duration, 1.5);
  EXPECT_EQ(bufferSize(data), 72'000 * 4);
  const std::vector<std::uint8_t> bytes = decodeAll(data);
  EXPECT_EQ(bytes.size(), 72'000u * 4);
  // The mono link comes out on both channels alike.
  const auto* frames = reinterpret_cast<const std::int16_t*>(bytes.data());
  int differing = 0;
  // Samples alternate left and right, so frame f sits at 2f and 2f + 1. The loop covers the first
  // 48,000 frames, one second of the 1.5.
  for (std::size_t f = 0; f < 48'000; ++f) differing += frames[2 * f] != frames[2 * f + 1];
  EXPECT_EQ(differing, 0);
}

TEST_F(AudioKindTest, TwoStreamsOfOneDecoderStartAlikeAndRewind) {
  AudioData* data = dataOf(loaded(R"(one_second_mono{"stream":true})"));
  ASSERT_NE(data, nullptr);
  OpusStream* first = data->decoder->open({});
  OpusStream* second = data->decoder->open({});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // opusfile hands out at most one packet per call.
  auto fill = [&](OpusStream* stream, std::vector<std::uint8_t>& block) {
    std::size_t filled = 0;
    while (filled < block.size()) {
      const std::uint64_t got =
          data->decoder->read(stream, block.data() + filled, block.size() - filled);
      if (got == 0) break;
      filled += got;
    }
    return filled;
  };
  std::vector<std::uint8_t> a(8192), b(8192), c(8192);
  // The first stream reads two blocks before the second reads one, so a position shared between
  // them would make b differ from a.
  ASSERT_EQ(fill(first, a), a.size());
  ASSERT_EQ(fill(first, c), c.size());
  ASSERT_EQ(fill(second, b), b.size());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // A raw seek to the start restarts the decoder without its earlier state,
  // so the first samples match to within a little rounding.
  data->decoder->seek(first, 0);
  ASSERT_EQ(fill(first, c), c.size());
  const auto* x = reinterpret_cast<const std::int16_t*>(a.data());
  const auto* y = reinterpret_cast<const std::int16_t*>(c.data());
  int largest = 0;
  for (std::size_t i = 0; i < a.size() / 2; ++i) largest = std::max(largest, std::abs(x[i] - y[i]));
  EXPECT_LT(largest, 256);
  EXPECT_EQ(data->decoder->read(nullptr, c.data(), c.size()), 0u);
  delete first;
  delete second;
}

TEST_F(AudioKindTest, SeekCallbackOnAnArchiveEntryTakesTheThreeWhences) {
  OpusStream* stream = openOpusStream(hashEntryName(audioEntryPrefix() + "tone_mono"));
  ASSERT_NE(stream, nullptr);
  void* source = &stream->reader;
  const std::int64_t size = stream->reader.stream().size();
  ASSERT_GT(size, 100);
  EXPECT_EQ(opusSeekCallback(source, 10, SEEK_SET), 0);
  EXPECT_EQ(opusTellCallback(source), 10);
  EXPECT_EQ(opusSeekCallback(source, 5, SEEK_CUR), 0);
  EXPECT_EQ(opusTellCallback(source), 15);
  EXPECT_EQ(opusSeekCallback(source, -4, SEEK_END), 0);
  EXPECT_EQ(opusTellCallback(source), size - 4);
  unsigned char tail[16];
  // Sixteen bytes are asked for with four left, so the read comes back short instead of failing.
  EXPECT_EQ(opusReadCallback(source, tail, 16), 4);
  // The three whences are 0, 1 and 2; the values just outside them must be refused.
  EXPECT_EQ(opusSeekCallback(source, 0, 3), -1);
  EXPECT_EQ(opusSeekCallback(source, 0, -1), -1);
  delete stream;
  EXPECT_EQ(openOpusStream(hashEntryName(audioEntryPrefix() + "no_such_sound")), nullptr);
}

TEST(AudioEntryNames, TheKindPrefixIsFourteenCharactersBeforeTheBaseName) {
  EXPECT_EQ(audioEntryPrefix().size(), 14u);
  EXPECT_EQ(audioEntryName("music/theme", nullptr), audioEntryPrefix() + "music/theme");
  EXPECT_NE(audioEntryPrefix(), scriptEntryPrefix());
}

}  // namespace
}  // namespace qh

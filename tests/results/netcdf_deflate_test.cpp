// The deflation of a NetCDF file's chunks: the chunks prepared ahead on threads are exactly the
// chunks the file holds, a prepared chunk (shuffled or deflated) is never handed out for
// other bytes, the file is the
// same at any thread count and reads back as written, and the library's own filter is back
// once the deflater is gone.
#include "results/netcdf_deflate.h"
#include "results/netcdf_wrapper.h"

#include <gtest/gtest.h>
#include <isa-l/igzip_lib.h>
#include <netcdf.h>
#include <netcdf_mem.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace quolantor {
namespace {

// Mostly zeros, as a distribution is, with distinct values between.
std::vector<float> Values(std::size_t count) {
    std::vector<float> v(count);
    for (std::size_t i = 0; i < count; i += 7) {
        v[i] = static_cast<float>(i) * 0.25f + 1;
    }
    return v;
}

// The image of a file with one deflated variable of rows x columns: `ahead` handed to the
// deflater first (when there is one), then `values` written.
std::string Image(ChunkDeflater* deflater, std::size_t rows, std::size_t columns,
                  const std::vector<float>& ahead, const std::vector<float>& values) {
    NcFile nc("test.nc");
    if (deflater != nullptr) {
        nc.CompressAheadWith(*deflater);
    }
    const int dims[2] = {nc.Dim("row", rows), nc.Dim("column", columns)};
    nc.Ahead(std::make_shared<const std::vector<float>>(ahead), rows, columns);
    const int var = nc.Var("v", NC_FLOAT, {dims[0], dims[1]}, "1", "values");
    nc.Put(var, values);
    return std::string(nc.CloseToImage().Bytes());
}

std::vector<float> Read(std::string image, std::size_t count) {
    int id = -1;
    EXPECT_EQ(nc_open_mem("test.nc", NC_NOWRITE, image.size(), image.data(), &id), NC_NOERR);
    std::vector<float> v(count);
    EXPECT_EQ(nc_get_var_float(id, 0, v.data()), NC_NOERR);
    nc_close(id);
    return v;
}

std::size_t ChunkCount(std::string image) {
    int id = -1;
    EXPECT_EQ(nc_open_mem("test.nc", NC_NOWRITE, image.size(), image.data(), &id), NC_NOERR);
    int dims[2] = {0, 0};
    std::size_t lengths[2] = {0, 0}, chunks[2] = {1, 1};
    int storage = 0;
    nc_inq_vardimid(id, 0, dims);
    nc_inq_dimlen(id, dims[0], &lengths[0]);
    nc_inq_dimlen(id, dims[1], &lengths[1]);
    nc_inq_var_chunking(id, 0, &storage, chunks);
    nc_close(id);
    return ((lengths[0] + chunks[0] - 1) / chunks[0]) * ((lengths[1] + chunks[1] - 1) / chunks[1]);
}

struct Shape {
    std::size_t Rows, Columns;
};
// One chunk of the whole variable, and one large enough that NetCDF cuts it in chunks whose
// last ones reach past its end.
const Shape Shapes[] = {{5, 10}, {1441, 3001}};

TEST(ChunkDeflaterTest, PreparedChunksAreTheFilesAtAnyThreadCount) {
    ASSERT_TRUE(ChunkDeflater::Available()) << "HDF5's deflate filter cannot be taken over";
    for (const Shape& s : Shapes) {
        const std::vector<float> v = Values(s.Rows * s.Columns);
        std::string serial, parallel;
        std::size_t chunks = 0;
        {
            ChunkDeflater deflater(1);
            serial = Image(&deflater, s.Rows, s.Columns, v, v);
            chunks = ChunkCount(serial);
            EXPECT_EQ(deflater.Used().Prepared, 0u) << s.Columns;
            EXPECT_EQ(deflater.Used().Deflated, chunks) << s.Columns;
        }
        {
            ChunkDeflater deflater(4);
            parallel = Image(&deflater, s.Rows, s.Columns, v, v);
            EXPECT_EQ(deflater.Used().Prepared, chunks) << s.Columns;
            EXPECT_EQ(deflater.Used().Shuffled, chunks) << s.Columns;
            EXPECT_EQ(deflater.Used().Deflated, 0u) << s.Columns;
            // Read while the filter is held: inflated by the library's own.
            EXPECT_EQ(Read(parallel, v.size()), v) << s.Columns;
        }
        EXPECT_GT(chunks, s.Columns > 10 ? 1u : 0u);
        EXPECT_EQ(parallel, serial) << s.Columns;
        EXPECT_EQ(Read(serial, v.size()), v) << s.Columns;
    }
}

TEST(ChunkDeflaterTest, APreparedChunkIsNeverHandedOutForOtherBytes) {
    for (const Shape& s : Shapes) {
        const std::vector<float> ahead = Values(s.Rows * s.Columns);
        // Alike in every chunk's first bytes, different in the last element.
        std::vector<float> written = ahead;
        written.back() = -3;
        ChunkDeflater deflater(3);
        const std::string image = Image(&deflater, s.Rows, s.Columns, ahead, written);
        EXPECT_EQ(Read(image, written.size()), written) << s.Columns;
        EXPECT_EQ(deflater.Used().Prepared + deflater.Used().Deflated, ChunkCount(image));
        EXPECT_GE(deflater.Used().Deflated, 1u) << s.Columns;
        EXPECT_LT(deflater.Used().Shuffled, ChunkCount(image)) << s.Columns;
    }
}

// A chunk that the shuffle filter leaves as it lies (prepared and matched, or shuffled into the
// deflater's own buffer) but that a deflate at another level then gets, not the deflater's,
// reaches the library's deflate shuffled all the same.
TEST(ChunkDeflaterTest, AChunkDeflatedAtAnotherLevelIsStillShuffled) {
    const Shape s = Shapes[0];
    const std::vector<float> v = Values(s.Rows * s.Columns);
    for (const bool prepared : {true, false}) {
        int id = -1;
        ASSERT_EQ(nc_create_mem("test.nc", NC_NETCDF4, 1 << 16, &id), NC_NOERR);
        ChunkDeflater deflater(2);
        const float fill = NcFile::FloatFill;
        if (prepared) {
            const auto ahead = std::make_shared<const std::vector<float>>(v);
            deflater.Prepare(std::shared_ptr<const void>(ahead, ahead->data()), &fill,
                             sizeof(float), s.Rows, s.Columns, s.Rows, s.Columns);
        }
        int dims[2] = {0, 0}, var = 0;
        ASSERT_EQ(nc_def_dim(id, "row", s.Rows, &dims[0]), NC_NOERR);
        ASSERT_EQ(nc_def_dim(id, "column", s.Columns, &dims[1]), NC_NOERR);
        ASSERT_EQ(nc_def_var(id, "v", NC_FLOAT, 2, dims, &var), NC_NOERR);
        const std::size_t chunks[2] = {s.Rows, s.Columns};
        ASSERT_EQ(nc_def_var_chunking(id, var, NC_CHUNKED, chunks), NC_NOERR);
        ASSERT_EQ(nc_def_var_deflate(id, var, 1, 1, ChunkDeflater::Level + 4), NC_NOERR);
        ASSERT_EQ(nc_put_var_float(id, var, v.data()), NC_NOERR);
        NC_memio memory{};
        ASSERT_EQ(nc_close_memio(id, &memory), NC_NOERR);
        const std::string image(static_cast<const char*>(memory.memory), memory.size);
        std::free(memory.memory);
        EXPECT_EQ(deflater.Used().Shuffled, prepared ? 1u : 0u);
        EXPECT_EQ(deflater.Used().Prepared + deflater.Used().Deflated, 0u);
        EXPECT_EQ(Read(image, v.size()), v) << prepared;
    }
}

// A chunk shuffled where it lies whose deflation never came (the library went on with another
// buffer) gives its buffer back: the next chunk's shuffled bytes are its own, not the first's.
TEST(ChunkDeflaterTest, AChunkShuffledAfterOneNotDeflatedGetsItsOwnShuffledBytes) {
    ChunkDeflater deflater(1);
    const std::vector<float> first = Values(64), second(64, 3.5f);
    std::vector<float> a = first, b = second;
    auto* aBytes = reinterpret_cast<unsigned char*>(a.data());
    auto* bBytes = reinterpret_cast<unsigned char*>(b.data());
    const std::size_t length = a.size() * sizeof(float);
    ASSERT_TRUE(deflater.ShuffleWhereItLies(aBytes, length, sizeof(float)));
    ASSERT_TRUE(deflater.ShuffleWhereItLies(bBytes, length, sizeof(float)));
    const unsigned char* shuffled = deflater.ShuffledBytes(bBytes, length);
    const auto* plain = reinterpret_cast<const unsigned char*>(second.data());
    for (std::size_t e = 0; e < second.size(); ++e) {
        for (std::size_t k = 0; k < sizeof(float); ++k) {
            ASSERT_EQ(shuffled[k * second.size() + e], plain[e * sizeof(float) + k]) << e;
        }
    }
}

// The encoder at the deflater's level gives one stream of a chunk wherever its state lies:
// deflated on threads whose stacks (holding the encoder's state, as the heap holds the
// deflater's) lie at thousands of places across the address space, the chunk is the same
// stream each time. At ISA-L's levels 1 and 2 a few in a thousand were another stream of the
// same bytes, so that a file's bytes changed from one run to the next.
TEST(ChunkDeflaterTest, TheEncoderGivesOneStreamWhereverItsStateLies) {
    // The shuffled bytes of a run's diameter bounds, a chunk that showed it.
    const double bounds[] = {0x1.fb3b333333333p-12, 0x1.fe6e666666767p-12, 0x1.00c0ccccccdcdp+5,
                             0x1.0262666666666p+5,  0x1.0404000000000p+5,  0x1.0595999999a9ap+5,
                             0x1.0737333333333p+5,  0x1.0868666666666p+5,  0x1.0939333333434p+5,
                             0x1.0a0a000000000p+5};
    constexpr std::size_t Count = 2 * std::size(bounds);
    std::vector<unsigned char> shuffled(Count * sizeof(double));
    for (std::size_t e = 0; e < Count; ++e) {
        const auto* value = reinterpret_cast<const unsigned char*>(&bounds[e % std::size(bounds)]);
        for (std::size_t b = 0; b < sizeof(double); ++b) {
            shuffled[b * Count + e] = value[b];
        }
    }
    struct Job {
        const std::vector<unsigned char>* Input;
        std::vector<unsigned char> Output;
    };
    // As the deflater calls the encoder, with its state on this thread's stack.
    const auto deflate = [](void* job) -> void* {
        auto* j = static_cast<Job*>(job);
        std::vector<std::uint8_t> levelBuffer(ISAL_DEF_LVL3_DEFAULT);
        isal_zstream stream{};
        isal_deflate_init(&stream);
        stream.level = ChunkDeflater::IsalLevel;
        stream.level_buf = levelBuffer.data();
        stream.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
        stream.gzip_flag = IGZIP_ZLIB;
        stream.end_of_stream = 1;
        stream.flush = NO_FLUSH;
        std::vector<unsigned char> input = *j->Input;
        stream.next_in = input.data();
        stream.avail_in = static_cast<std::uint32_t>(input.size());
        j->Output.resize(input.size() + ISAL_DEF_MAX_HDR_SIZE + 64);
        stream.next_out = j->Output.data();
        stream.avail_out = static_cast<std::uint32_t>(j->Output.size());
        const bool done =
            isal_deflate(&stream) == COMP_OK && stream.internal_state.state == ZSTATE_END;
        j->Output.resize(done ? stream.total_out : 0);
        return nullptr;
    };
    constexpr std::size_t StackBytes = std::size_t{512} << 10;
    std::vector<unsigned char> first;
    int placed = 0, differing = 0;
    for (std::uintptr_t k = 1; k < 4000; ++k) {
        const std::uintptr_t at =
            (0x100000000000u + k * 0x10000u * 7919u % 0x600000000000u) & ~std::uintptr_t{4095};
        void* stack = mmap(reinterpret_cast<void*>(at), StackBytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (stack == MAP_FAILED) {
            continue; // taken already: another place
        }
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, stack, StackBytes - (k * 16) % 8192);
        Job job{&shuffled, {}};
        pthread_t thread;
        if (pthread_create(&thread, &attr, deflate, &job) == 0) {
            pthread_join(thread, nullptr);
            if (placed++ == 0) {
                first = job.Output;
            }
            differing += job.Output != first;
        }
        pthread_attr_destroy(&attr);
        munmap(stack, StackBytes);
    }
    ASSERT_FALSE(first.empty());
    EXPECT_GT(placed, 1000);
    EXPECT_EQ(differing, 0) << "of " << placed;
}

TEST(ChunkDeflaterTest, TheLibrarysFilterIsBackOnceTheDeflaterIsGone) {
    ASSERT_TRUE(ChunkDeflater::Available());
    const Shape s = Shapes[0];
    const std::vector<float> v = Values(s.Rows * s.Columns);
    const std::string before = Image(nullptr, s.Rows, s.Columns, v, v);
    std::string held;
    {
        ChunkDeflater deflater(2);
        held = Image(nullptr, s.Rows, s.Columns, v, v); // nothing prepared, still its encoder
    }
    const std::string after = Image(nullptr, s.Rows, s.Columns, v, v);
    EXPECT_NE(held, before);
    EXPECT_EQ(after, before);
    EXPECT_EQ(Read(held, v.size()), v);
    EXPECT_EQ(Read(after, v.size()), v);
}

} // namespace
} // namespace quolantor

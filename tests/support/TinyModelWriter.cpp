/*
 * Builds a qwen2 GGUF in two passes: metadata first, then the tensor data appended behind it.
 * writeQwen2Model copies the tokenizer keys, lists the tensors in a plan, registers them without
 * data so that the GGUF library fixes their offsets, and then streams seeded noise to those
 * offsets. Both passes depend on the plan's order, because one index names the same tensor in the
 * plan and in the GGUF context. The bytes gather in a side file that takes the final name only
 * after a checked close.
 */
#include "TinyModelWriter.h"

#include <ggml.h>
#include <gguf.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace brivel::test {

namespace {

// These deleters let an early return in writeQwen2Model release what it holds. unique_ptr skips
// them for null, so they need no check of their own.
struct GgufDeleter {
    void operator()(gguf_context *ctx) const { gguf_free(ctx); }
};
struct GgmlDeleter {
    void operator()(ggml_context *ctx) const { ggml_free(ctx); }
};
// The result of fclose is lost here, so this serves the failure paths; the success path releases
// the file and checks the close itself.
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

// Returns false so that callers can write "return fail(...)"; with a null `error` the message is
// dropped.
bool fail(std::string *error, std::string message)
{
    if (error)
        *error = std::move(message);
    return false;
}

// Copies one key of `src` into `dst` whatever its type.
bool copyKey(gguf_context *dst, const gguf_context *src, int64_t id)
{
    const char *key = gguf_get_key(src, id);
    switch (gguf_get_kv_type(src, id)) {
    case GGUF_TYPE_UINT8: gguf_set_val_u8(dst, key, gguf_get_val_u8(src, id)); return true;
    case GGUF_TYPE_INT8: gguf_set_val_i8(dst, key, gguf_get_val_i8(src, id)); return true;
    case GGUF_TYPE_UINT16: gguf_set_val_u16(dst, key, gguf_get_val_u16(src, id)); return true;
    case GGUF_TYPE_INT16: gguf_set_val_i16(dst, key, gguf_get_val_i16(src, id)); return true;
    case GGUF_TYPE_UINT32: gguf_set_val_u32(dst, key, gguf_get_val_u32(src, id)); return true;
    case GGUF_TYPE_INT32: gguf_set_val_i32(dst, key, gguf_get_val_i32(src, id)); return true;
    case GGUF_TYPE_FLOAT32: gguf_set_val_f32(dst, key, gguf_get_val_f32(src, id)); return true;
    case GGUF_TYPE_UINT64: gguf_set_val_u64(dst, key, gguf_get_val_u64(src, id)); return true;
    case GGUF_TYPE_INT64: gguf_set_val_i64(dst, key, gguf_get_val_i64(src, id)); return true;
    case GGUF_TYPE_FLOAT64: gguf_set_val_f64(dst, key, gguf_get_val_f64(src, id)); return true;
    case GGUF_TYPE_BOOL: gguf_set_val_bool(dst, key, gguf_get_val_bool(src, id)); return true;
    case GGUF_TYPE_STRING: gguf_set_val_str(dst, key, gguf_get_val_str(src, id)); return true;
    case GGUF_TYPE_ARRAY: {
        const gguf_type itemType = gguf_get_arr_type(src, id);
        const size_t n = gguf_get_arr_n(src, id);
        // A string array is not one flat block of bytes, so it goes through a list of pointers
        // into `src`, which must stay unchanged until the setter has returned.
        if (itemType == GGUF_TYPE_STRING) {
            std::vector<const char *> items(n);
            for (size_t i = 0; i < n; ++i)
                items[i] = gguf_get_arr_str(src, id, i);
            gguf_set_arr_str(dst, key, items.data(), n);
        } else if (itemType == GGUF_TYPE_ARRAY) {
            // Nested arrays have no flat data to hand over, so the key is refused and the caller
            // gives up with an error.
            return false;
        } else {
            gguf_set_arr_data(dst, key, itemType, gguf_get_arr_data(src, id), n);
        }
        return true;
    }
    default: return false;
    }
}

// Seeded noise: xorshift64* mapped to [-1, 1).
class Noise {
public:
    // A zero state would stay zero under the shifts and xors and yield -1 forever, so seed 0 is
    // swapped for a fixed non-zero value.
    explicit Noise(uint64_t seed) : m_state(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    float next()
    {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        const uint64_t r = m_state * 0x2545F4914F6CDD1Dull;
        // The shift keeps the top 24 bits: 0 gives -1, 2^23 gives 0, and 2^24 - 1 gives 1 - 2^-23.
        // A float holds that last value exactly, so the cast cannot round up to 1.
        return static_cast<float>(static_cast<double>(r >> 40) / double(1ull << 24) * 2.0 - 1.0);
    }

private:
    uint64_t m_state;
};

// One tensor to register and later fill. ne0 is the innermost dimension, the input width of a
// weight matrix: attn_k.weight in the default shape is 64 by 32 and turns 64 values into 32.
// Entries are brace-initialised by position, so the field order matters.
struct TensorPlan {
    std::string name;
    int64_t ne0;
    int64_t ne1; // 1 for vectors
    ggml_type type;
    float centre; // values are centre + scale * noise
    float scale;
};

} // namespace

bool writeQwen2Model(const std::string &outputPath, const std::string &vocabPath, const Qwen2Shape &shape,
                     uint64_t seed, std::string *error)
{
    gguf_init_params vocabParams{};
    // Only keys are taken from the vocabulary file, so its tensor data is not loaded.
    vocabParams.no_alloc = true;
    vocabParams.ctx = nullptr;
    std::unique_ptr<gguf_context, GgufDeleter> vocab(gguf_init_from_file(vocabPath.c_str(), vocabParams));
    if (!vocab)
        return fail(error, "cannot read the vocabulary file " + vocabPath);

    const int64_t tokensKey = gguf_find_key(vocab.get(), "tokenizer.ggml.tokens");
    if (tokensKey < 0)
        return fail(error, "the vocabulary file has no token list");
    // The embedding gets one row per listed token, which keeps the weights in step with the
    // tokenizer copied below.
    const auto vocabSize = static_cast<int64_t>(gguf_get_arr_n(vocab.get(), tokensKey));

    std::unique_ptr<gguf_context, GgufDeleter> out(gguf_init_empty());
    gguf_set_val_str(out.get(), "general.architecture", "qwen2");
    gguf_set_val_str(out.get(), "general.name", "random qwen2");
    gguf_set_val_u32(out.get(), "qwen2.context_length", shape.contextLength);
    gguf_set_val_u32(out.get(), "qwen2.embedding_length", static_cast<uint32_t>(shape.embedding));
    gguf_set_val_u32(out.get(), "qwen2.block_count", static_cast<uint32_t>(shape.blocks));
    gguf_set_val_u32(out.get(), "qwen2.feed_forward_length", static_cast<uint32_t>(shape.feedForward));
    gguf_set_val_u32(out.get(), "qwen2.attention.head_count", static_cast<uint32_t>(shape.heads));
    gguf_set_val_u32(out.get(), "qwen2.attention.head_count_kv", static_cast<uint32_t>(shape.kvHeads));
    gguf_set_val_f32(out.get(), "qwen2.attention.layer_norm_rms_epsilon", shape.rmsEpsilon);
    // Without it the loader silently uses 10000, not the qwen2 value.
    gguf_set_val_f32(out.get(), "qwen2.rope.freq_base", shape.ropeFreqBase);
    // In GGUF, file type 1 means mostly F16 and 0 means all F32; keep this in line with `matrix`
    // below.
    gguf_set_val_u32(out.get(), "general.file_type", shape.halfPrecision ? 1 : 0);

    for (int64_t id = 0; id < gguf_get_n_kv(vocab.get()); ++id) {
        const char *key = gguf_get_key(vocab.get(), id);
        // 10 is the length of "tokenizer.". Other keys, such as the source's own
        // general.architecture, must not replace the values set above.
        if (std::strncmp(key, "tokenizer.", 10) != 0)
            continue;
        if (!copyKey(out.get(), vocab.get(), id))
            return fail(error, std::string("cannot copy the key ") + key);
    }

    const int64_t e = shape.embedding;
    // Integer division, so the embedding must be a multiple of the heads. The default shape gives
    // 64 / 4 = 16 per head, and 16 * 2 = 32 for the key and value width.
    const int64_t headDim = e / shape.heads;
    const int64_t kv = headDim * shape.kvHeads;
    const ggml_type matrix = shape.halfPrecision ? GGML_TYPE_F16 : GGML_TYPE_F32;
    const float weightScale = 0.08f;

    std::vector<TensorPlan> plan;
    // Small embeddings keep the tied output nearly flat, so sampling wanders
    // over the whole vocabulary instead of repeating one token.
    plan.push_back({"token_embd.weight", e, vocabSize, matrix, 0.0f, 0.05f});
    // Norm weights centre on 1, here within 0.95 to 1.05, so that they roughly keep the scale of
    // what they multiply; the other tensors centre on 0. There is no output.weight, as the
    // embedding is used for the output too.
    plan.push_back({"output_norm.weight", e, 1, GGML_TYPE_F32, 1.0f, 0.05f});
    for (int64_t b = 0; b < shape.blocks; ++b) {
        const std::string p = "blk." + std::to_string(b) + ".";
        plan.push_back({p + "attn_norm.weight", e, 1, GGML_TYPE_F32, 1.0f, 0.05f});
        plan.push_back({p + "attn_q.weight", e, e, matrix, 0.0f, weightScale});
        plan.push_back({p + "attn_k.weight", e, kv, matrix, 0.0f, weightScale});
        plan.push_back({p + "attn_v.weight", e, kv, matrix, 0.0f, weightScale});
        plan.push_back({p + "attn_q.bias", e, 1, GGML_TYPE_F32, 0.0f, 0.02f});
        plan.push_back({p + "attn_k.bias", kv, 1, GGML_TYPE_F32, 0.0f, 0.02f});
        plan.push_back({p + "attn_v.bias", kv, 1, GGML_TYPE_F32, 0.0f, 0.02f});
        plan.push_back({p + "attn_output.weight", e, e, matrix, 0.0f, weightScale});
        plan.push_back({p + "ffn_norm.weight", e, 1, GGML_TYPE_F32, 1.0f, 0.05f});
        plan.push_back({p + "ffn_gate.weight", e, shape.feedForward, matrix, 0.0f, weightScale});
        plan.push_back({p + "ffn_up.weight", e, shape.feedForward, matrix, 0.0f, weightScale});
        plan.push_back({p + "ffn_down.weight", shape.feedForward, e, matrix, 0.0f, weightScale});
    }

    ggml_init_params tensorParams{};
    // Room for the tensor descriptions alone, plus one spare. Two blocks plan 2 + 2 * 12 = 26
    // tensors, so 27 overheads are reserved.
    tensorParams.mem_size = ggml_tensor_overhead() * (plan.size() + 1);
    tensorParams.mem_buffer = nullptr;
    tensorParams.no_alloc = true;
    std::unique_ptr<ggml_context, GgmlDeleter> tensors(ggml_init(tensorParams));
    if (!tensors)
        return fail(error, "cannot create the tensor context");
    for (const TensorPlan &t : plan) {
        ggml_tensor *tensor = t.ne1 == 1 ? ggml_new_tensor_1d(tensors.get(), t.type, t.ne0)
                                         : ggml_new_tensor_2d(tensors.get(), t.type, t.ne0, t.ne1);
        ggml_set_name(tensor, t.name.c_str());
        // Each tensor's offset follows from the padded sizes of those added before it, so the data
        // loop must write in this same order.
        gguf_add_tensor(out.get(), tensor);
    }

    const std::string partial = outputPath + ".partial";
    if (!gguf_write_to_file(out.get(), partial.c_str(), /*only_meta=*/true))
        return fail(error, "cannot write " + partial);

    std::unique_ptr<FILE, FileCloser> file(std::fopen(partial.c_str(), "ab"));
    if (!file)
        return fail(error, "cannot append to " + partial);
    // The header as written is padded to the alignment; tensor offsets count
    // from its end.
    const size_t dataStart = gguf_get_meta_size(out.get());
    size_t written = dataStart;

    // One generator runs through all tensors, so a seed repeats the same weights only while the
    // plan's order and sizes stay the same.
    Noise noise(seed);
    constexpr size_t chunk = 1 << 20;
    std::vector<float> values(chunk);
    std::vector<ggml_fp16_t> halves(chunk);
    const std::vector<char> zeros(GGUF_DEFAULT_ALIGNMENT * 4, 0);
    for (size_t i = 0; i < plan.size(); ++i) {
        const TensorPlan &t = plan[i];
        const size_t target = dataStart + gguf_get_tensor_offset(out.get(), static_cast<int64_t>(i));
        // The order of the tests matters: with unsigned sizes, target - written would wrap if
        // target were smaller. A gap is alignment padding; 200 bytes of data at alignment 32 put
        // the next tensor at 224, leaving 24 zeros to write.
        if (target < written || target - written > zeros.size())
            return fail(error, "unexpected tensor layout");
        if (target > written && std::fwrite(zeros.data(), 1, target - written, file.get()) != target - written)
            return fail(error, "write failed");
        written = target;
        size_t remaining = static_cast<size_t>(t.ne0 * t.ne1);
        while (remaining > 0) {
            // Working in chunks caps the buffers at 2^20 values whatever the tensor's size. A 64
            // by 40000 matrix has 2560000 values and takes three rounds: 1048576, 1048576 and
            // 462848.
            const size_t n = std::min(remaining, chunk);
            for (size_t k = 0; k < n; ++k)
                values[k] = t.centre + t.scale * noise.next();
            size_t bytes;
            if (t.type == GGML_TYPE_F16) {
                ggml_fp32_to_fp16_row(values.data(), halves.data(), static_cast<int64_t>(n));
                bytes = n * sizeof(ggml_fp16_t);
                if (std::fwrite(halves.data(), 1, bytes, file.get()) != bytes)
                    return fail(error, "write failed");
            } else {
                bytes = n * sizeof(float);
                if (std::fwrite(values.data(), 1, bytes, file.get()) != bytes)
                    return fail(error, "write failed");
            }
            written += bytes;
            remaining -= n;
        }
    }
    // Buffered bytes may fail to reach the disk only at the close, so its result counts. release()
    // comes first to keep the deleter from closing the file again, and the file is closed before
    // it is renamed.
    if (std::fclose(file.release()) != 0)
        return fail(error, "write failed");

    std::error_code ec;
    std::filesystem::rename(partial, outputPath, ec);
    if (ec)
        return fail(error, "cannot rename " + partial + ": " + ec.message());
    return true;
}

} // namespace brivel::test

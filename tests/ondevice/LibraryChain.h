#pragma once
// The library's own temperature and distribution samplers in a chain, fed
// the way its sampling call feeds them (one candidate entry per token): what
// the engine's draw is compared with.
#include <llama.h>

#include <cstdint>
#include <vector>

namespace brivel::test {

class LibraryChain {
public:
    LibraryChain(float temperature, uint32_t seed)
        : m_chain(llama_sampler_chain_init(llama_sampler_chain_default_params()))
    {
        llama_sampler_chain_add(m_chain, llama_sampler_init_temp(temperature));
        llama_sampler_chain_add(m_chain, llama_sampler_init_dist(seed));
    }
    ~LibraryChain() { llama_sampler_free(m_chain); }
    LibraryChain(const LibraryChain &) = delete;
    LibraryChain &operator=(const LibraryChain &) = delete;

    void reset() { llama_sampler_reset(m_chain); }
    uint32_t seed() const { return llama_sampler_get_seed(m_chain); }
    llama_token sample(const float *logits, int32_t count)
    {
        m_candidates.resize(size_t(count));
        for (llama_token i = 0; i < count; ++i)
            m_candidates[size_t(i)] = llama_token_data{i, logits[i], 0.0f};
        llama_token_data_array array{m_candidates.data(), m_candidates.size(), -1, false};
        llama_sampler_apply(m_chain, &array);
        const llama_token token = array.data[array.selected].id;
        llama_sampler_accept(m_chain, token);
        return token;
    }
    llama_token sample(const std::vector<float> &logits) { return sample(logits.data(), int32_t(logits.size())); }

private:
    llama_sampler *m_chain;
    std::vector<llama_token_data> m_candidates;
};

} // namespace brivel::test

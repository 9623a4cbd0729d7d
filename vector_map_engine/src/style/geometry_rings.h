#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace vme {

// A growable array of floats whose growth does not clear the new room, so that a writer can reserve room for the
// most it may write, write in place and keep only what it wrote.
class FloatArray
{
public:
    FloatArray() = default;
    FloatArray(const FloatArray &other) { append(other.data(), other.size()); }
    FloatArray(FloatArray &&other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)),
          m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    FloatArray &operator=(FloatArray other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        return *this;
    }
    ~FloatArray() { std::free(m_data); }

    const float *data() const { return m_data; }
    float *data() { return m_data; }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }

    // Room for at least `n` more floats after the last one, not cleared; the pointer is to the first of them.
    float *room(std::size_t n)
    {
        if (n > m_capacity - m_size)
            reallocate(std::max(m_size + n, 2 * m_capacity));
        return m_data + m_size;
    }
    // Keeps `n` more floats, written into the room.
    void grow(std::size_t n) { m_size += n; }
    void append(const float *values, std::size_t n)
    {
        if (n == 0)
            return;
        std::memcpy(room(n), values, n * sizeof(float));
        m_size += n;
    }
    // Gives the unused room back.
    void shrinkToFit()
    {
        if (m_capacity > m_size)
            reallocate(m_size);
    }

private:
    void reallocate(std::size_t capacity)
    {
        if (capacity == 0) {
            std::free(m_data);
            m_data = nullptr;
        } else {
            if (capacity > std::numeric_limits<std::size_t>::max() / sizeof(float))
                throw std::bad_alloc();
            auto *grown = static_cast<float *>(std::realloc(m_data, capacity * sizeof(float)));
            if (!grown)
                throw std::bad_alloc();
            m_data = grown;
        }
        m_capacity = capacity;
    }

    float *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// The runs of many features: the x, y pairs of runs one after another in chunks of points, and where each run
// begins in its chunk. The runs of one list lie in one chunk: run i of a list whose first run is at `first` covers
// its chunk from starts[first + i] up to starts[first + i + 1], so a list of n runs takes n + 1 entries. A chunk is
// never reallocated while a list points into it.
struct GeometryBuffer
{
    std::vector<FloatArray> chunks;
    std::vector<std::uint32_t> starts;
};

// The runs of one feature (points, line parts or polygon rings), each interleaved x, y in tile units, read as
// spans. Either a window into a shared GeometryBuffer (as the decoder gives them: the buffer must outlive the list)
// or a list that holds its own runs (built from vectors, or run by run with push_back). Copies of a window view the
// same buffer; copies of an owning list own a copy of the runs.
class GeometryRings
{
public:
    using value_type = std::span<const float>;
    using size_type = std::size_t;

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::span<const float>;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::span<const float>;

        const_iterator() = default;
        const_iterator(const GeometryRings *list, std::size_t index) : m_list(list), m_index(index) { }
        std::span<const float> operator*() const { return (*m_list)[m_index]; }
        const_iterator &operator++()
        {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++m_index;
            return old;
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a.m_index == b.m_index; }

    private:
        const GeometryRings *m_list = nullptr;
        std::size_t m_index = 0;
    };
    using iterator = const_iterator;

    GeometryRings() = default;
    // The `count` runs of `buffer` whose starts begin at `first`, in the chunk at `chunk`.
    GeometryRings(const GeometryBuffer &buffer, const float *chunk, std::uint32_t first, std::uint32_t count)
        : m_buffer(&buffer), m_chunk(chunk), m_first(first), m_count(count)
    {
    }
    GeometryRings(std::initializer_list<std::vector<float>> runs) { assign(runs.begin(), runs.end()); }
    // Converting, so that lists of vectors can be passed where runs are read.
    GeometryRings(const std::vector<std::vector<float>> &runs) { assign(runs.begin(), runs.end()); }
    GeometryRings(const GeometryRings &other) { *this = other; }
    GeometryRings(GeometryRings &&other) noexcept = default;
    GeometryRings &operator=(GeometryRings &&other) noexcept = default;
    GeometryRings &operator=(const GeometryRings &other)
    {
        if (this == &other)
            return *this;
        if (other.m_own) {
            m_own = std::make_unique<GeometryBuffer>(*other.m_own);
            m_buffer = m_own.get();
        } else {
            m_own.reset();
            m_buffer = other.m_buffer;
        }
        m_chunk = other.m_chunk;
        m_first = other.m_first;
        m_count = other.m_count;
        return *this;
    }

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    std::span<const float> operator[](std::size_t i) const
    {
        const std::uint32_t *starts = m_buffer->starts.data() + m_first + i;
        const float *chunk = m_own ? m_own->chunks.front().data() : m_chunk;
        return std::span<const float>(chunk + starts[0], starts[1] - starts[0]);
    }
    std::span<const float> front() const { return (*this)[0]; }
    std::span<const float> back() const { return (*this)[m_count - 1]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_count); }

    // Adds a run at the end. A window is first turned into a list of its own.
    void push_back(std::span<const float> run)
    {
        if (!m_own)
            own();
        FloatArray &points = m_own->chunks.front();
        points.append(run.data(), run.size());
        m_own->starts.push_back(std::uint32_t(points.size()));
        ++m_count;
    }

    // For the owner of the window's buffer: the window's chunk moved to `chunk`.
    void moveChunk(const float *chunk) { m_chunk = chunk; }

    friend bool operator==(const GeometryRings &a, const GeometryRings &b)
    {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const std::span<const float> x = a[i], y = b[i];
            if (x.size() != y.size() || !std::equal(x.begin(), x.end(), y.begin()))
                return false;
        }
        return true;
    }

private:
    template<typename It> void assign(It first, It last)
    {
        own();
        for (; first != last; ++first)
            push_back(*first);
    }
    // Turns the list into one of its own with the same runs.
    void own()
    {
        auto copy = std::make_unique<GeometryBuffer>();
        copy->chunks.emplace_back();
        copy->starts.push_back(0);
        FloatArray &points = copy->chunks.front();
        for (std::size_t i = 0; i < m_count; ++i) {
            const std::span<const float> run = (*this)[i];
            points.append(run.data(), run.size());
            copy->starts.push_back(std::uint32_t(points.size()));
        }
        m_own = std::move(copy);
        m_buffer = m_own.get();
        m_chunk = nullptr;
        m_first = 0;
    }

    const GeometryBuffer *m_buffer = nullptr;
    const float *m_chunk = nullptr;
    std::uint32_t m_first = 0;
    std::uint32_t m_count = 0;
    std::unique_ptr<GeometryBuffer> m_own;
};

} // namespace vme

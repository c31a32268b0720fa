#include "ftpserver/listing_stream.h"

#include <stdexcept>

namespace vesk2::ftpserver {

namespace {

// About 450 LIST lines, one listing chunk (kListingChunkSize): made in about
// a millisecond, so five sessions listing at once keep others waiting little.
constexpr std::size_t kBatchBytes = 32 * 1024;

} // namespace

ListingStreamBuf::ListingStreamBuf(std::unique_ptr<LineProducer> producer) : m_producer(std::move(producer)) {}

ListingStreamBuf::int_type ListingStreamBuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    m_batch.clear();
    if (m_more)
        m_more = m_producer->produce(m_batch, kBatchBytes);
    if (!m_producer->error().empty())
        throw std::runtime_error(m_producer->error()); // the reading stream turns it into badbit
    if (m_batch.empty()) {
        setg(nullptr, nullptr, nullptr);
        return traits_type::eof();
    }
    setg(m_batch.data(), m_batch.data(), m_batch.data() + m_batch.size());
    return traits_type::to_int_type(*gptr());
}

ListingStreamBuf::pos_type ListingStreamBuf::seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode which)
{
    if (off == 0 && dir == std::ios::beg)
        return seekpos(0, which);
    return pos_type(off_type(-1));
}

ListingStreamBuf::pos_type ListingStreamBuf::seekpos(pos_type pos, std::ios::openmode)
{
    if (pos != pos_type(0))
        return pos_type(off_type(-1));
    m_producer->rewind();
    m_batch.clear();
    m_more = true;
    setg(nullptr, nullptr, nullptr);
    return pos;
}

ListingStream::ListingStream(std::unique_ptr<LineProducer> producer)
    : std::iostream(nullptr), m_buffer(std::move(producer))
{
    rdbuf(&m_buffer);
}

} // namespace vesk2::ftpserver

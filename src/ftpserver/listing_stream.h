#pragma once
// A listing as a stream: LIST, NLST and MLSD send it like a file, and its lines are
// made only as the data connection takes them, a batch at a time. A session
// listing a directory of 100,000 entries holds one batch, not the whole text,
// and the event loop serves other sessions between two batches.

#include "ftpserver/line_producer.h"

#include <iostream>
#include <memory>
#include <streambuf>
#include <string>

namespace vesk2::ftpserver {

class ListingStreamBuf : public std::streambuf {
public:
    explicit ListingStreamBuf(std::unique_ptr<LineProducer> producer);
    const std::string& error() const { return m_producer->error(); }

protected:
    int_type underflow() override;
    // Only the start can be sought (a rewind makes the listing again).
    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios::openmode which) override;

private:
    std::unique_ptr<LineProducer> m_producer;
    std::string m_batch;
    bool m_more = true;
};

class ListingStream : public std::iostream {
public:
    explicit ListingStream(std::unique_ptr<LineProducer> producer);
    // Why the listing ended early (a read of the stream then fails); empty otherwise.
    const std::string& error() const { return m_buffer.error(); }

private:
    ListingStreamBuf m_buffer;
};

} // namespace vesk2::ftpserver

"""Array copies whose elements start at an odd byte offset, so that no element wider than a byte is aligned."""
import numpy as np


def unaligned(values, dtype=None):
    array = np.asarray(values, dtype)
    copy = np.frombuffer(bytearray(array.nbytes + 1), array.dtype, count=array.size, offset=1).reshape(array.shape)
    copy[...] = array
    assert copy.flags.aligned == (array.itemsize == 1)
    return copy

/*
 * The classifier's network layers and network instances.
 *
 * Divisions: shapes; single layers; activations; validation, build and run.
 */
#include "facesdk/classify/layers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "facesdk/base/fixed_scale.h"
#include "facesdk/base/result_codes.h"

namespace {

/* 32-bit accumulation that wraps like the accumulator it models. */
inline int32_t addWrapped(int32_t sum, int32_t term)
{
    // Adds through uint32_t so that overflow wraps modulo 2^32 instead of being signed overflow.
    // For example, INT32_MAX plus 1 gives INT32_MIN.
    return int32_t(uint32_t(sum) + uint32_t(term));
}

// Every layer record begins with its uint32_t kind, so the first word of any ConvLayer, PoolLayer
// or DenseLayer tells which struct the pointer holds. Callers cast on that value.
inline uint32_t layerKind(const void *layer)
{
    return *static_cast<const uint32_t *>(layer);
}

// Counts output positions along one axis. Whole windows start at 0, s, 2s and so on while they
// fit, and with exact 0 one more partial window is added when the last step leaves a remainder.
// Example: extent 7, window 2, stride 2 gives 5 / 2 + 1 = 3 whole windows; the remainder is 1, so
// the result is 4 when exact is 0. Needs extent >= window, which validation checks for pooling
// layers.
uint32_t pooledExtent(uint32_t extent, uint32_t window, uint32_t stride, uint32_t exact)
{
    const uint32_t whole = (extent - window) / stride + 1;
    return whole + ((exact == 0 && (extent - window) % stride != 0) ? 1 : 0);
}

// Element count of a tensor, which is the length of its channel-major i16 buffer.
uint32_t shapeCount(const TensorShape &shape)
{
    return shape.width * shape.height * shape.channels;
}

// Accepts types 0 to 4. A parametric rectifier also needs a slope pointer, because applyActivation
// dereferences it.
bool activationValid(const LayerActivation &activation)
{
    return activation.type < 5 && (activation.type != kActivationPRelu || activation.slope);
}

}  // namespace

/* ---- shapes ---- */

TensorShape layerOutputShape(const void *layer)
{
    // Any kind other than convolution and pooling falls to the dense record, so this must only see
    // records that passed validation.
    switch (layerKind(layer)) {
    case kLayerConvolution: {
        const auto &conv = *static_cast<const ConvLayer *>(layer);
        // The convolution uses stride 1 and no padding, so a 4 x 4 input with a 3 x 3 kernel gives
        // 2 x 2.
        return {conv.inWidth - conv.kernel + 1, conv.inHeight - conv.kernel + 1, conv.outChannels};
    }
    case kLayerPooling: {
        const auto &pool = *static_cast<const PoolLayer *>(layer);
        // Without pooling the layer is a copy, so the shape passes through unchanged whatever
        // window and stride hold.
        if (pool.poolType == kPoolNone)
            return {pool.inWidth, pool.inHeight, pool.channels};
        return {pooledExtent(pool.inWidth, pool.window, pool.stride, pool.exact),
                pooledExtent(pool.inHeight, pool.window, pool.stride, pool.exact), pool.channels};
    }
    default: {
        const auto &dense = *static_cast<const DenseLayer *>(layer);
        // Dense outputs form a single column of height outputs, which is the (1, n, 1) shape
        // networkRun expects for its result.
        return {1, dense.outputs, 1};
    }
    }
}

TensorShape layerInputShape(const void *layer)
{
    switch (layerKind(layer)) {
    case kLayerConvolution: {
        const auto &conv = *static_cast<const ConvLayer *>(layer);
        return {conv.inWidth, conv.inHeight, conv.inChannels};
    }
    case kLayerPooling: {
        const auto &pool = *static_cast<const PoolLayer *>(layer);
        return {pool.inWidth, pool.inHeight, pool.channels};
    }
    default: {
        const auto &dense = *static_cast<const DenseLayer *>(layer);
        // A dense layer takes its input as one flat column. networkValidate also lets it follow a
        // tensor whose element count equals inputs.
        return {1, dense.inputs, 1};
    }
    }
}

/* ---- single layers ---- */

namespace {

/* Adds one input channel's k x k products to the accumulator. K > 0 fixes the kernel size at
 * compile time so the 3 x 3 and 5 x 5 kernels of the shipped networks unroll; K = 0 reads it
 * from `k`. The innermost loop runs along a row of outputs with one weight, so it vectorises;
 * the wrapping 32-bit sums do not depend on the order of the terms. */
template <uint32_t K>
void accumulateChannel(const int16_t *plane, uint32_t inW, const int16_t *kernel, uint32_t k,
                       uint32_t outW, uint32_t outH, int32_t *accumulator)
{
    // size is a constant for the 3 and 5 instantiations, which lets the compiler unroll the r and
    // q loops.
    const uint32_t size = K ? K : k;
    for (uint32_t y = 0; y < outH; ++y) {
        // Output row y starts at y * outW in the accumulator, and input row y + r supplies tap row
        // r.
        int32_t *sums = accumulator + y * outW;
        for (uint32_t r = 0; r < size; ++r) {
            for (uint32_t q = 0; q < size; ++q) {
                const int32_t weight = kernel[r * size + q];
                // row points at the input element under tap (r, q) for output x = 0, so advancing
                // x walks the input row in step with the outputs.
                const int16_t *row = plane + (y + r) * inW + q;
                for (uint32_t x = 0; x < outW; ++x)
                    sums[x] = addWrapped(sums[x], int32_t(row[x]) * weight);
            }
        }
    }
}

}  // namespace

void convolutionForward(const ConvLayer &layer, uint32_t fractionBits, const int16_t *in,
                        int16_t *out, int32_t *accumulator)
{
    const uint32_t k = layer.kernel;
    const uint32_t inW = layer.inWidth;
    const uint32_t inPlane = inW * layer.inHeight;
    const uint32_t outW = inW - k + 1;
    const uint32_t outH = layer.inHeight - k + 1;
    const uint32_t outPlane = outW * outH;
    // Picks the unrolled instantiation for kernels 3 and 5. Any other size goes to the general
    // loop, which gives the same sums.
    const auto accumulate = k == 3 ? accumulateChannel<3> : k == 5 ? accumulateChannel<5> : accumulateChannel<0>;
    for (uint32_t o = 0; o < layer.outChannels; ++o) {
        // All output channels share the accumulator, so it is cleared before each one. It must
        // hold at least outW x outH entries.
        std::fill(accumulator, accumulator + outPlane, 0);
        // Products of two Q(F) values are Q(2F). They stay unrounded in the accumulator across all
        // input channels, so each output is rounded only once.
        for (uint32_t c = 0; c < layer.inChannels; ++c)
            accumulate(in + size_t(c) * inPlane, inW, layer.weights + (size_t(o) * layer.inChannels + c) * k * k,
                       k, outW, outH, accumulator);
        int16_t *outPlanePtr = out + size_t(o) * outPlane;
        for (uint32_t i = 0; i < outPlane; ++i) {
            // Bias mode 1 uses one value per output channel. Any other mode indexes a full output
            // map at o * outPlane + i.
            const int32_t bias = layer.biasMode == 1 ? layer.biases[o]
                                                     : layer.biases[size_t(o) * outPlane + i];
            // The sum is rounded back to Q(F) before the Q(F) bias is added, then narrowed to i16
            // without saturation. Example with F = 8: input 64 times weight 256 is 16384, which
            // rounds to 64, and bias 0 leaves 64.
            outPlanePtr[i] = int16_t(roundFraction(accumulator[i], fractionBits) + bias);
        }
    }
}

void poolingForward(const PoolLayer &layer, const int16_t *in, int16_t *out)
{
    // Output dimensions come from the same pooledExtent rule, so partial windows appear only when
    // exact is 0.
    const TensorShape outShape = layerOutputShape(&layer);
    const uint32_t inPlane = layer.inWidth * layer.inHeight;
    for (uint32_t c = 0; c < layer.channels; ++c) {
        const int16_t *plane = in + size_t(c) * inPlane;
        int16_t *outPlane = out + size_t(c) * outShape.width * outShape.height;
        if (layer.poolType == kPoolNone) {
            // Without pooling each plane is copied as it is, and the output has the input's shape.
            std::memcpy(outPlane, plane, inPlane * sizeof(int16_t));
            continue;
        }
        for (uint32_t y = 0; y < outShape.height; ++y) {
            const uint32_t top = y * layer.stride;
            // Clipping rows and columns to what remains of the input makes the right and bottom
            // windows partial. Example: width 7, window 2, stride 2 and x = 3 give left 6 and one
            // column.
            const uint32_t rows = std::min(layer.window, layer.inHeight - top);
            for (uint32_t x = 0; x < outShape.width; ++x) {
                const uint32_t left = x * layer.stride;
                const uint32_t columns = std::min(layer.window, layer.inWidth - left);
                // The maximum is seeded from the window's first element rather than a sentinel, so
                // the result is always a value from the window.
                int16_t best = plane[top * layer.inWidth + left];
                int16_t sum = 0;
                for (uint32_t r = 0; r < rows; ++r) {
                    for (uint32_t q = 0; q < columns; ++q) {
                        const int16_t v = plane[(top + r) * layer.inWidth + left + q];
                        best = std::max(best, v);
                        sum = int16_t(sum + v);
                    }
                }
                // The average divides by the number of elements actually covered, so a partial
                // window is not diluted. The integer division truncates toward zero.
                outPlane[y * outShape.width + x] =
                    layer.poolType == kPoolMaximum ? best : int16_t(sum / int32_t(rows * columns));
            }
        }
    }
}

void denseForward(const DenseLayer &layer, uint32_t fractionBits, const int16_t *in, int16_t *out)
{
    for (uint32_t o = 0; o < layer.outputs; ++o) {
        const int16_t *row = layer.weights + size_t(o) * layer.inputs;
        // The Q(F) bias is scaled to Q(2F) to match the products, so bias and products share one
        // rounding. Going through uint32_t keeps the left shift of a negative bias defined.
        // Example with F = 8: bias -2 becomes -512.
        int32_t sum = int32_t(uint32_t(int32_t(layer.biases[o])) << fractionBits);
        for (uint32_t i = 0; i < layer.inputs; ++i)
            sum = addWrapped(sum, int32_t(row[i]) * in[i]);
        // A single rounding back to Q(F), then narrowing to i16 without saturation.
        out[o] = int16_t(roundFraction(sum, fractionBits));
    }
}

/* ---- activations ---- */

void applyActivation(const LayerActivation &activation, uint32_t fractionBits, int16_t *values,
                     uint32_t count)
{
    // one is 1.0 in Q(F), which is 256 for F = 8. Each function is evaluated at twice the output
    // scale (two) and then brought down by a one-bit shift.
    const double one = double(1u << fractionBits);
    const double two = 2.0 * one;
    switch (activation.type) {
    case kActivationSigmoid:
        for (uint32_t i = 0; i < count; ++i)
            values[i] = int16_t(roundShiftHalfUp(int32_t(two / (1.0 + std::exp(-values[i] / one))), 1));
        break;
    case kActivationTanh:
        for (uint32_t i = 0; i < count; ++i)
            values[i] = int16_t(roundShiftHalfUp(int32_t(two * std::tanh(values[i] / one)), 1));
        break;
    case kActivationPRelu: {
        // One slope applies to every negative value; non-negative values pass untouched.
        const int32_t slope = *activation.slope;
        for (uint32_t i = 0; i < count; ++i)
            if (values[i] < 0)
                values[i] = int16_t(roundFraction(slope * values[i], fractionBits));
        break;
    }
    case kActivationSoftmax: {
        // An empty input has no maximum to read, so nothing is done.
        if (count == 0)
            break;
        // Subtracting the largest value keeps every exponent at or below 0. Each exponential then
        // lies in (0, 1], so the scaled values fit in i16.
        const int16_t largest = *std::max_element(values, values + count);
        int64_t total = 0;
        for (uint32_t i = 0; i < count; ++i) {
            // Each value becomes e^(v - largest) in Q(F), and the running total is kept in
            // int64_t.
            values[i] = int16_t(roundShiftHalfUp(int32_t(two * std::exp((values[i] - largest) / one)), 1));
            total += values[i];
        }
        /* The largest value contributes 2^F, so the total is never 0. */
        for (uint32_t i = 0; i < count; ++i)
            values[i] = int16_t((int64_t(values[i]) << fractionBits) / total);
        break;
    }
    default:
        // Type 0 and any unlisted type leave the values as they are.
        break;
    }
}

/* ---- validation, build and run ---- */

namespace {

// Checks one record in isolation: non-zero dimensions, required pointers, a kernel or window no
// larger than the input, and a valid activation. Every failure, including null and an unknown
// kind, gives kResultBadLayer.
int layerValidate(const void *layer)
{
    if (!layer)
        return kResultBadLayer;
    switch (layerKind(layer)) {
    case kLayerConvolution: {
        const auto &conv = *static_cast<const ConvLayer *>(layer);
        const bool ok = conv.inChannels && conv.outChannels && conv.inWidth && conv.inHeight &&
                        conv.kernel && conv.inWidth >= conv.kernel &&
                        conv.inHeight >= conv.kernel && conv.weights && conv.biases &&
                        activationValid(conv.activation);
        return ok ? kResultOk : kResultBadLayer;
    }
    case kLayerPooling: {
        const auto &pool = *static_cast<const PoolLayer *>(layer);
        bool ok = pool.channels && pool.inWidth && pool.inHeight &&
                  activationValid(pool.activation) && pool.poolType < 3;
        // Window and stride matter only when pooling actually happens, so a copy layer may leave
        // them 0.
        if (ok && pool.poolType != kPoolNone)
            ok = pool.window && pool.stride && pool.inWidth >= pool.window &&
                 pool.inHeight >= pool.window;
        return ok ? kResultOk : kResultBadLayer;
    }
    case kLayerDense: {
        const auto &dense = *static_cast<const DenseLayer *>(layer);
        const bool ok = dense.inputs && dense.outputs && dense.weights && dense.biases &&
                        activationValid(dense.activation);
        return ok ? kResultOk : kResultBadLayer;
    }
    default:
        return kResultBadLayer;
    }
}

// Rules for adjacent layers: a convolution may be followed by any kind, pooling only by a
// convolution or dense layer, and a dense layer only by another dense layer.
bool followsAllowed(uint32_t previous, uint32_t next)
{
    switch (previous) {
    case kLayerConvolution:
        return true;
    case kLayerPooling:
        return next == kLayerConvolution || next == kLayerDense;
    default:
        return next == kLayerDense;
    }
}

bool sameShape(const TensorShape &a, const TensorShape &b)
{
    return a.width == b.width && a.height == b.height && a.channels == b.channels;
}

}  // namespace

int networkValidate(const ClassifierNetwork *network)
{
    // An empty or missing layer list is reported as a chaining error, kResultBadIndex, not as a
    // bad layer.
    if (!network || network->layerCount == 0 || !network->layers)
        return kResultBadIndex;
    // Each record is checked on its own first. A bad record is therefore reported before any
    // chaining problem, and the loop below can rely on valid kinds and dimensions.
    for (uint32_t i = 0; i < network->layerCount; ++i) {
        const int result = layerValidate(network->layers[i]);
        if (result != kResultOk)
            return result;
    }
    for (uint32_t i = 1; i < network->layerCount; ++i) {
        const void *before = network->layers[i - 1];
        const void *layer = network->layers[i];
        if (!followsAllowed(layerKind(before), layerKind(layer)))
            return kResultBadIndex;
        const TensorShape in = layerInputShape(layer);
        const TensorShape previousOut = layerOutputShape(before);
        // A dense layer may consume an earlier tensor flattened in place: its (1, n, 1) input
        // matches when n equals the element count. Example: a 1 x 1 x 1 pooling output feeds a
        // dense layer with one input.
        const bool flat = in.width == 1 && in.channels == 1 && in.height == shapeCount(previousOut);
        if (!sameShape(in, previousOut) && !flat)
            return kResultBadIndex;
    }
    return kResultOk;
}

int networkBuild(const ClassifierNetwork *network, EngineAllocator *allocator,
                 NetworkInstance **out)
{
    *out = nullptr;
    const int valid = networkValidate(network);
    if (valid != kResultOk)
        return valid;
    const uint32_t count = network->layerCount;
    auto *instance = static_cast<NetworkInstance *>(allocatorAlloc(allocator, sizeof(NetworkInstance)));
    if (!instance)
        return kResultNoMemory;
    // Zeroing leaves null every pointer that has not yet been allocated, so networkFree can be
    // called at any failure point below.
    std::memset(instance, 0, sizeof *instance);
    instance->network = network;
    instance->allocator = allocator;

    // Starting both maxima at 1 keeps every allocation non-empty, even when no intermediate tensor
    // exists.
    uint32_t largestTensor = 1;
    uint32_t largestPlane = 1;
    auto *shapes = static_cast<TensorShape *>(
        allocatorAlloc(allocator, uint32_t(sizeof(TensorShape) * (count + 1))));
    instance->shapes = shapes;
    if (shapes) {
        shapes[0] = layerInputShape(network->layers[0]);
        for (uint32_t i = 0; i < count; ++i) {
            shapes[i + 1] = layerOutputShape(network->layers[i]);
            if (i + 1 < count)
                largestTensor = std::max(largestTensor, shapeCount(shapes[i + 1]));
            /* Sized for every convolution, the last included, so a network ending in a
             * convolution cannot write past the accumulator. */
            if (layerKind(network->layers[i]) == kLayerConvolution)
                largestPlane = std::max(largestPlane, shapes[i + 1].width * shapes[i + 1].height);
        }
        // Each allocation is attempted only if the one before it succeeded, so buffers[1] is
        // non-null exactly when all five succeeded.
        instance->accumulator =
            static_cast<int32_t *>(allocatorAlloc(allocator, largestPlane * sizeof(int32_t)));
        if (instance->accumulator) {
            instance->buffers[0] =
                static_cast<int16_t *>(allocatorAlloc(allocator, largestTensor * sizeof(int16_t)));
            if (instance->buffers[0])
                instance->buffers[1] = static_cast<int16_t *>(
                    allocatorAlloc(allocator, largestTensor * sizeof(int16_t)));
        }
    }
    // Any failed allocation shows up here as a null buffers[1]. The partial instance is then freed
    // and *out stays null.
    if (!instance->buffers[1]) {
        networkFree(instance);
        return kResultNoMemory;
    }
    *out = instance;
    return kResultOk;
}

void networkFree(NetworkInstance *instance)
{
    if (!instance)
        return;
    EngineAllocator *allocator = instance->allocator;
    // Frees in the reverse order of allocation. The instance goes last because it holds the
    // allocator and the other pointers.
    allocatorFree(allocator, instance->buffers[1]);
    allocatorFree(allocator, instance->buffers[0]);
    allocatorFree(allocator, instance->accumulator);
    allocatorFree(allocator, instance->shapes);
    allocatorFree(allocator, instance);
}

int networkRun(NetworkInstance *instance, const ClassifierTensor *input, ClassifierTensor *output)
{
    if (!instance || !input || !output || !input->data || !output->data)
        return kResultBadArgument;
    const ClassifierNetwork &network = *instance->network;
    const uint32_t count = network.layerCount;
    const TensorShape inShape{input->width, input->height, input->channels};
    const TensorShape outShape{output->width, output->height, output->channels};
    // The input must equal shape 0 exactly. The output must be a (1, n, 1) column equal to the
    // last layer's output shape.
    if (!sameShape(inShape, instance->shapes[0]) || outShape.width != 1 || outShape.channels != 1 ||
        !sameShape(outShape, instance->shapes[count]))
        return kResultBadArgument;

    const int16_t *source = input->data;
    for (uint32_t i = 0; i < count; ++i) {
        // Layer i writes buffers[(i + 1) % 2] while reading the other buffer, which the previous
        // layer filled, so source and target never alias. The last layer writes the caller's
        // output. With three layers the targets are buffers[1], then buffers[0], then output.
        int16_t *target = i + 1 == count ? output->data : instance->buffers[(i + 1) % 2];
        const void *layer = network.layers[i];
        const LayerActivation *activation = nullptr;
        switch (layerKind(layer)) {
        case kLayerConvolution: {
            const auto &conv = *static_cast<const ConvLayer *>(layer);
            convolutionForward(conv, network.fractionBits, source, target, instance->accumulator);
            activation = &conv.activation;
            break;
        }
        case kLayerPooling: {
            const auto &pool = *static_cast<const PoolLayer *>(layer);
            poolingForward(pool, source, target);
            activation = &pool.activation;
            break;
        }
        default: {
            const auto &dense = *static_cast<const DenseLayer *>(layer);
            denseForward(dense, network.fractionBits, source, target);
            activation = &dense.activation;
            break;
        }
        }
        // The activation runs in place over the layer's whole output tensor, sized from the shape
        // computed at build time.
        applyActivation(*activation, network.fractionBits, target, shapeCount(instance->shapes[i + 1]));
        // This layer's output becomes the next layer's input. The caller's input is only read.
        source = target;
    }
    return kResultOk;
}

#version 450
// Samples the centre of the source texel under each output pixel, so that a
// small game picture scales up with sharp pixels.

layout(set = 0, binding = 0) uniform Values {
  vec2 textureSize;
  vec2 viewportSize;
};
layout(set = 0, binding = 1) uniform sampler2D Texture;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;

void main() {
  vec2 size = max(textureSize, vec2(1.0));
  vec2 texel = floor(uv * size) + 0.5;
  colour = texture(Texture, texel / size);
}

/* The effect behind the GEGL operation quivara:wave, as plain C for the operation's
 * GObject code: one effect per operation instance, its settings by value and item name. */
#ifndef QUIVARA_GEGL_EFFECT_H
#define QUIVARA_GEGL_EFFECT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  const char *wave_type;    /* item names, spelled as the quivara tool spells them */
  double      wave_height;  /* pixels at full resolution */
  double      wave_width;
  double      direction;    /* degrees */
  double      wave_speed;   /* periods per second */
  const char *pinning;
  double      phase;        /* degrees; 256 make one period */
  const char *antialiasing;
  double      time;         /* seconds */
  int         draft;        /* one sample per pixel */
  int         level;        /* the mipmap level rendered: a proxy at 1 / 2^level */
} QuivaraGeglSettings;

typedef struct QuivaraGeglEffect QuivaraGeglEffect;

/* Never NULL; an effect that could not be opened says why at its first render. */
QuivaraGeglEffect *quivara_gegl_effect_new (void);
void               quivara_gegl_effect_free (void *effect);

/* NULL when the effect can render a layer of width x height pixels, else one line saying
 * why not (a side past the reach of the host's sample positions), to be asked before the
 * layer's pixels are fetched. */
const char        *quivara_gegl_effect_refusal (QuivaraGeglEffect *effect, int width, int height);

/* Renders width x height pixels of straight RGBA, 16 bits per channel if `bits16` else 8,
 * rows `row_bytes` apart, from `in` into `out`. Returns NULL, or one line saying why the
 * frame could not be rendered (then `out` is untouched), valid until the next call. */
const char *quivara_gegl_effect_render (QuivaraGeglEffect *effect, const QuivaraGeglSettings *settings,
                                        const void *in, void *out, int width, int height, int bits16,
                                        ptrdiff_t row_bytes);

#ifdef __cplusplus
}
#endif

#endif

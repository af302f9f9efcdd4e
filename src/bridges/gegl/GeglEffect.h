/* The effect behind the GEGL operation quivara:wave, as plain C for the operation's
 * GObject code: one effect per operation instance, its parameters by keyword, value and
 * item spelling. */
#ifndef QUIVARA_GEGL_EFFECT_H
#define QUIVARA_GEGL_EFFECT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One of the effect's parameters, by its keyword ("wave_height"): a pop-up's item by its
 * spelling ("smooth-noise"), or else a real number in the effect's units. */
typedef struct {
  const char *keyword;
  const char *item;
  double      real;
} QuivaraGeglValue;

typedef struct {
  const QuivaraGeglValue *values;  /* the effect's parameters */
  int         value_count;
  double      time;    /* seconds */
  int         draft;   /* one sample per pixel */
  int         level;   /* the mipmap level rendered: a proxy at 1 / 2^level */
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

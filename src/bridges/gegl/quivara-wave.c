/* The Quivara wave as a GEGL operation, quivara:wave: the gegl tool finds it on GEGL_PATH,
 * GIMP 2.10 in its GEGL plug-in folder, and its GEGL tool lists it under Distort.
 * It renders the whole layer in one call, as the effect needs (pinning and the centre
 * depend on the whole layer), at 8 or 16 bits per channel, straight alpha. */

#ifdef GEGL_PROPERTIES

/* The effect's parameters, made at build time from its registration; the effect is told
 * the items by their spellings. */
#include "quivara-wave-params.h"

property_double (time, "Time", 0.0)
  description ("The frame's time in seconds; GEGL has no clock, so the wave travels only as this is set")
  value_range (-2147483647.0, 2147483647.0)
  ui_range (0.0, 10.0)

property_boolean (draft, "Draft", FALSE)
  description ("One sample per pixel, a quick look")

#else

/* The items' names are not translated: the effect is told them by name. */
#include <libintl.h>
#define GETTEXT_PACKAGE NULL

#define GEGL_OP_FILTER
#define GEGL_OP_NAME     quivara_wave
#define GEGL_OP_C_SOURCE quivara-wave.c

#include "gegl-op.h"
#include "GeglEffect.h"

#include <math.h>
#include <string.h>

static const char *quivara_nick (GType type, gint value);

#define QUIVARA_GEGL_PARAM_VALUES
#include "quivara-wave-params.h"

static const char *
quivara_nick (GType type, gint value)
{
  GEnumClass *klass = g_type_class_ref (type);
  GEnumValue *v     = g_enum_get_value (klass, value);
  const char *nick  = v ? v->value_nick : NULL;
  g_type_class_unref (klass);  /* the type is static: its nicks outlive the reference */
  return nick;
}

/* R'G'B'A at the input's depth, in the input's colour space: 8 bits stay 8, all else
 * renders at 16. */
static const Babl *
render_format (GeglOperation *operation)
{
  /* The source format is NULL when the input pad has nothing to report; the type lookup is then
     skipped and the result is plain R'G'B'A u16 with no colour space attached. */
  const Babl *source = gegl_operation_get_source_format (operation, "input");
  const Babl *type   = source ? babl_format_get_type (source, 0) : NULL;
  /* babl keeps one object per type, so comparing pointers is enough. Only the first component is
     looked at: an input in u8 stays at u8, while one in float or half goes to u16. */
  const char *name   = type == babl_type ("u8") ? "R'G'B'A u8" : "R'G'B'A u16";
  return source ? babl_format_with_space (name, source) : babl_format (name);
}

/* GEGL calls this before processing. Both pads get the same format, so process can read it back
   from the output pad and use one pixel size for reading, rendering and writing. */
static void
prepare (GeglOperation *operation)
{
  const Babl *format = render_format (operation);
  gegl_operation_set_format (operation, "input", format);
  gegl_operation_set_format (operation, "output", format);
}

/* The output covers exactly the input's rectangle: pixels pushed past the edge do not enlarge the
   layer. With no input the result is empty, and process then returns without rendering. */
static GeglRectangle
get_bounding_box (GeglOperation *operation)
{
  const GeglRectangle *in = gegl_operation_source_get_bounding_box (operation, "input");
  GeglRectangle none = { 0, 0, 0, 0 };
  return in ? *in : none;
}

/* Every output pixel may come from anywhere in the layer, and the pinning from its size;
 * an infinite plane (a pattern source) has no size, and passes unchanged piece by piece. */
static GeglRectangle
whole_layer_or (GeglOperation *operation, const GeglRectangle *roi)
{
  const GeglRectangle layer = get_bounding_box (operation);
  return gegl_rectangle_is_infinite_plane (&layer) ? *roi : layer;
}

/* Asking for even a small tile pulls in the full input: a 64x64 request on an 800x600 layer needs
   all 800x600 pixels, because process reads the whole layer whatever the size of the result. */
static GeglRectangle
get_required_for_output (GeglOperation       *operation,
                         const gchar         *input_pad G_GNUC_UNUSED,
                         const GeglRectangle *roi)
{
  return whole_layer_or (operation, roi);
}

/* A single changed input pixel may show up anywhere in the output, so a local edit makes the whole
   layer stale. Returning just the edited rectangle would leave old pixels on the canvas. */
static GeglRectangle
get_invalidated_by_change (GeglOperation       *operation,
                           const gchar         *input_pad G_GNUC_UNUSED,
                           const GeglRectangle *input_roi)
{
  return whole_layer_or (operation, input_roi);
}

/* Naming the whole layer as the region to cache lets one render serve later requests for other
   parts. With just the request cached, each tile would cost another full render. */
static GeglRectangle
get_cached_region (GeglOperation *operation, const GeglRectangle *roi)
{
  return whole_layer_or (operation, roi);
}

/* The layer at mipmap `level`, as GEGL scales it: each edge divided by 2^level, outward. */
static GeglRectangle
at_level (const GeglRectangle *r, gint level)
{
  /* Level 0 returns the rectangle untouched. At level 1, x = 5 and width = 10 give x0 = floor(2.5)
     = 2 and x1 = ceil(7.5) = 8, so the width is 6 and partly covered pixels at both ends are kept. */
  GeglRectangle out = *r;
  if (level > 0)
    {
      const double s  = 1.0 / (1 << level);
      /* floor matters for layers at negative offsets: -3 at level 1 becomes -2, where a bare cast
         would cut -1.5 to -1 and lose the edge. */
      const gint   x0 = (gint) floor (r->x * s), y0 = (gint) floor (r->y * s);
      /* Widening to double before adding keeps x + width from overflowing gint for very large
         rectangles. */
      const gint   x1 = (gint) ceil ((r->x + (double) r->width) * s);
      const gint   y1 = (gint) ceil ((r->y + (double) r->height) * s);
      out.x = x0, out.y = y0, out.width = x1 - x0, out.height = y1 - y0;
    }
  return out;
}

/* The input's `part` (at `level`) as the output's. */
static void
pass_through (GeglBuffer *input, GeglBuffer *output, const GeglRectangle *part, gint level, const Babl *format)
{
  guchar *pixels;
  /* At full resolution the buffers can be copied directly, with no scaling and no memory of our
     own. Other levels need a scaled read followed by a write at that level. */
  if (level == 0)
    {
      gegl_buffer_copy (input, part, GEGL_ABYSS_NONE, output, part);
      return;
    }
  /* Only the requested part is allocated, not the layer, since this also runs for layers with no
     finite size. The cast comes first so the product is computed in gsize. */
  pixels = g_try_malloc ((gsize) part->width * part->height * babl_format_get_bytes_per_pixel (format));
  if (pixels)
    {
      /* The read takes a scale and the write takes a level, and both must name the same one: level
         2 reads at 0.25 and writes at 2. The rectangle is in the scaled coordinates for both
         calls. */
      gegl_buffer_get (input, part, 1.0 / (1 << level), format, pixels, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
      gegl_buffer_set (output, part, level, format, pixels, GEGL_AUTO_ROWSTRIDE);
      g_free (pixels);
    }
}

static gboolean
process (GeglOperation       *operation,
         GeglBuffer          *input,
         GeglBuffer          *output,
         const GeglRectangle *result,
         gint                 level)
{
  GeglProperties     *o      = GEGL_PROPERTIES (operation);
  const Babl         *format = gegl_operation_get_format (operation, "output");
  const GeglRectangle whole  = get_bounding_box (operation);
  const gint          lv     = CLAMP (level, 0, 16);  /* GEGL keeps far fewer levels */
  const GeglRectangle layer  = at_level (&whole, lv);
  const gint          bpp    = babl_format_get_bytes_per_pixel (format);
  const gboolean      bits16 = bpp == 8;
  const char         *error  = NULL;
  GeglRectangle       part;
  guchar             *in, *out;
  gsize               row, bytes = 0;

  if (layer.width <= 0 || layer.height <= 0 || !gegl_rectangle_intersect (&part, &layer, result))
    return TRUE;
  level = lv;

  if (!o->user_data)
    {
      o->user_data = quivara_gegl_effect_new ();
      g_object_set_data_full (G_OBJECT (operation), "quivara-effect", o->user_data, quivara_gegl_effect_free);
    }

  /* An infinite plane (a pattern source, say) has no size to pin or centre on; a side
   * past the reach of the host's sample positions would come back transparent. Both are
   * known before a pixel is fetched. */
  row = (gsize) layer.width * bpp;
  in = out = NULL;
  if (gegl_rectangle_is_infinite_plane (&whole))
    error = "the layer is infinite, with no size for the effect";
  else
    error = quivara_gegl_effect_refusal (o->user_data, layer.width, layer.height);
  if (!error && (!g_size_checked_mul (&bytes, row, (gsize) layer.height) || row > G_MAXINT))
    error = "the layer is too large for the effect";
  if (!error)
    {
      in  = g_try_malloc (bytes);
      out = g_try_malloc (bytes);
      if (!in || !out)
        error = "no memory for the layer";
    }
  if (!error)
    {
      QuivaraGeglValue    values[QUIVARA_GEGL_VALUES];
      QuivaraGeglSettings s;
      memset (values, 0, sizeof values);
      quivara_gegl_values (o, values);
      s.values      = values;
      s.value_count = QUIVARA_GEGL_VALUES;
      s.time        = o->time;
      s.draft       = o->draft;
      s.level       = level;
      gegl_buffer_get (input, &layer, 1.0 / (1 << level), format, in, (gint) row, GEGL_ABYSS_NONE);
      error = quivara_gegl_effect_render (o->user_data, &s, in, out, layer.width, layer.height, bits16,
                                          (ptrdiff_t) row);
    }

  if (error)
    {
      /* The layer as it came, and the reason once per operation. */
      if (!g_object_get_data (G_OBJECT (operation), "quivara-said"))
        {
          g_warning ("quivara:wave: %s; the layer passes unchanged", error);
          g_object_set_data (G_OBJECT (operation), "quivara-said", GINT_TO_POINTER (1));
        }
      pass_through (input, output, &part, level, format);
    }
  else
    {
      const guchar *first = out + (gsize) (part.y - layer.y) * row + (gsize) (part.x - layer.x) * bpp;
      gegl_buffer_set (output, &part, level, format, first, (gint) row);
    }
  g_free (in);
  g_free (out);
  return TRUE;
}

static void
gegl_op_class_init (GeglOpClass *klass)
{
  GeglOperationClass       *operation_class = GEGL_OPERATION_CLASS (klass);
  GeglOperationFilterClass *filter_class    = GEGL_OPERATION_FILTER_CLASS (klass);

  filter_class->process                    = process;
  operation_class->prepare                 = prepare;
  operation_class->get_bounding_box        = get_bounding_box;
  operation_class->get_required_for_output = get_required_for_output;
  operation_class->get_invalidated_by_change = get_invalidated_by_change;
  operation_class->get_cached_region       = get_cached_region;
  /* One call renders the whole layer: never split into tiles on threads. */
  operation_class->threaded                = FALSE;

  /* position-dependent: where a pixel lies decides what it becomes, so GEGL must not
   * take one part of the output for another (as it may for an operation that is not). */
  gegl_operation_class_set_keys (operation_class,
    "name",               "quivara:wave",
    "title",              "Quivara Wave",
    "categories",         "distort",
    "position-dependent", "true",
    "description", "Distorts the layer with a travelling wave of one of nine shapes, optionally held still "
                   "at edges or the centre (the Quivara effect)",
    NULL);
}

#endif

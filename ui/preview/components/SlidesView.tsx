// A presentation as a list of its slides' words.
import type { SlideModel } from '../../documents/export/presentation';
import { FOOTER_PREFIX, NO_SLIDES_TEXT, NOTES_PREFIX, slideHeading } from '../texts';

export function SlidesView({ slides, footer }: { slides: SlideModel[]; footer: string }) {
  if (slides.length === 0) return <p class="preview-empty">{NO_SLIDES_TEXT}</p>;
  return (
    <div class="slides-view">
      <ol class="slides-view__list">
        {slides.map((slide) => (
          <li key={slide.number} class="slides-view__slide">
            <p class="slides-view__number">{slideHeading(slide.number)}</p>
            {slide.title && <h3 class="slides-view__title">{slide.title}</h3>}
            {slide.bullets.length > 0 && (
              <ul>
                {slide.bullets.map((bullet, index) => (
                  <li key={index}>{bullet}</li>
                ))}
              </ul>
            )}
            {slide.notes && (
              <p class="slides-view__notes">
                {NOTES_PREFIX}
                {slide.notes}
              </p>
            )}
          </li>
        ))}
      </ol>
      {footer && (
        <p class="slides-view__footer">
          {FOOTER_PREFIX}
          {footer}
        </p>
      )}
    </div>
  );
}
